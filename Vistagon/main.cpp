/*
 * Hands the command line to EntryPoint and returns its exit status.
 */
#include "Vistagon/EntryPoint.h"

int main(int argc, char** argv) { return vistagon::EntryPoint::main(argc, argv); }
