#pragma once
// The rate a tty runs at as the kernel holds it, also for rates that have no
// B-constant (glibc's termios cannot show those). Not positive on error.
long kernelLineRate(int fd);
// The tty runs at a custom rate (BOTHER) rather than a standard constant.
bool kernelCustomRate(int fd);
