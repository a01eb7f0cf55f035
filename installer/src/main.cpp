// Entry of veltrane-platform-installer. Its modes (window, terminal, helper)
// come with the installer shell; for now the program only starts and stops.
int main() { return 0; }
