#pragma once

#include <juce_core/juce_core.h>

// Tree types and property names of the manifest and the installer's state trees.
// Letter case matters: the names are stored in the manifest and the settings file.
namespace IDs
{
#define KIV_DECLARE_ID(name) inline const juce::Identifier name{#name};

// Manifest root and its attributes
KIV_DECLARE_ID (Manifest)
KIV_DECLARE_ID (AppName)
KIV_DECLARE_ID (AppVersion)
KIV_DECLARE_ID (AppUuid)
KIV_DECLARE_ID (CompanyName)
KIV_DECLARE_ID (WebLink)

// Manifest sections
KIV_DECLARE_ID (PreRun)
KIV_DECLARE_ID (HasOpenGLOption)
KIV_DECLARE_ID (value)
KIV_DECLARE_ID (defaultValue)
KIV_DECLARE_ID (Objects)
KIV_DECLARE_ID (Object)
KIV_DECLARE_ID (PostRun)

// Object attributes
KIV_DECLARE_ID (objectName)
KIV_DECLARE_ID (objectPath)
KIV_DECLARE_ID (isMainApplication)
KIV_DECLARE_ID (isUninstaller)
KIV_DECLARE_ID (visible)
KIV_DECLARE_ID (allowUserPath)
KIV_DECLARE_ID (installationOptional)
KIV_DECLARE_ID (defaultSelection)
KIV_DECLARE_ID (defaultInstallPath)
KIV_DECLARE_ID (createDirectoryOnly)
KIV_DECLARE_ID (runPostInstall)
KIV_DECLARE_ID (postInstallArgs)
KIV_DECLARE_ID (preventUninstall)
KIV_DECLARE_ID (createUninstallBatScript)
KIV_DECLARE_ID (uninstallOptionId)
KIV_DECLARE_ID (uninstallOptionLabel)
KIV_DECLARE_ID (uninstallOptionDefaultSelection)
KIV_DECLARE_ID (uninstallOptionRequires)
KIV_DECLARE_ID (uninstallOrder)
KIV_DECLARE_ID (runPreUninstall)
KIV_DECLARE_ID (preUninstallArgs)

// Working manifest
KIV_DECLARE_ID (SelectedUninstallOptions)

// Persistent state tree
KIV_DECLARE_ID (AppProperties)
KIV_DECLARE_ID (NextPageToShow)
KIV_DECLARE_ID (OperationMode)

// Runtime state tree
KIV_DECLARE_ID (RuntimeProperties)
KIV_DECLARE_ID (AdminPermissions)
KIV_DECLARE_ID (ChangePage)
KIV_DECLARE_ID (LastLogMessage)
KIV_DECLARE_ID (InstallationErrors)
KIV_DECLARE_ID (RunningHeadless)
KIV_DECLARE_ID (AllowDowngrade)

#undef KIV_DECLARE_ID
} // namespace IDs
