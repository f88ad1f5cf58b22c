// dmcheck.exe's console output (console_output.cpp).
#pragma once

// Finds which of standard output and standard error are a console, before
// anything is written: text to those goes through WriteConsoleW, converted
// from UTF-8; the console's own settings are left as they are.
void ChooseConsoleOutput();
