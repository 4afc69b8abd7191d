; The comparison for the time-to-window benchmark: a small installer's first page.
Target amd64-unicode
Name "NSIS Bench"
OutFile "nsis-bench.exe"
RequestExecutionLevel user
InstallDir "$TEMP\nsis-bench"
Page directory
Page instfiles
Section
SectionEnd
