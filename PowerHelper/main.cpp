// The privileged helper that keeps the machine awake with the lid closed while Vistagon asks for it.
#include "PowerHelper/PowerHelperDaemon.h"

int main(int argc, char** argv) { return vistagon::PowerHelperDaemon::main(argc, argv); }
