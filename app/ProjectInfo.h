#pragma once

// Build-time facts about the installer itself (not the product it installs).
namespace ProjectInfo
{
const char* const projectName = "bk_installer";
const char* const companyName = "Brannock, Inc.";
const char* const versionString = "1.3.0";
const int versionNumber = 0x10300;
} // namespace ProjectInfo
