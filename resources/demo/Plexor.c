/* The demo product's stand-alone application: a small console program that
   says what it is and ends. "--exit-code N" makes it end with N, so that runs
   of installed programs can be checked for their exit code. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main (int argc, char** argv)
{
    int exitCode = 0;

    for (int i = 1; i < argc; ++i)
        if (strcmp (argv[i], "--exit-code") == 0 && i + 1 < argc)
            exitCode = atoi (argv[++i]);

    printf ("Plexor 1.0.0 by Valdrune, the stand-alone application of the demo product.\n");

    for (int i = 1; i < argc; ++i)
        printf ("argument %d: %s\n", i, argv[i]);

    fflush (stdout);
    return exitCode;
}
