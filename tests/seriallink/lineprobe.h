#pragma once
// The rate a tty runs at as the kernel holds it, also for rates that have no
// B-constant (glibc's termios cannot show those). Not positive on error.
long kernelLineRate(int fd);

// Whether the tty's rate is set as a custom rate (BOTHER) rather than by
// its constant.
bool kernelRateIsCustom(int fd);
