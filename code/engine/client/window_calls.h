// The client program's window-system calls for the system layer (window_calls.cpp).
#pragma once

// Installs the SDL2 processor-feature probe and clipboard in the system layer.
void ClientProgram_InstallWindowCalls();
