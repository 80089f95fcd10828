// The version texts every program and peer shows, and the build date behind them.
// Com_BuildDate lives in build_date.cpp, so that every text that shows it agrees.
#pragma once

inline constexpr const char* COM_PRODUCT_VERSION = "Corvane " CORVANE_VERSION;
inline constexpr const char* COM_PLATFORM_STRING = "amigaos4-ppc";
// The build date in the compiler's form ("Mar  1 2026").
const char* Com_BuildDate();
