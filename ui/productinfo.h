#pragma once
// Texts shared by the main window's caption and the splash.

namespace kd {
// The maker's web address: shown in the main window's caption and opened by
// the splash link.
constexpr const char MakerUrl[] = "https://www.example.com/kd7263";
constexpr const char ProductVersion[] = "V1.0";
} // namespace kd
