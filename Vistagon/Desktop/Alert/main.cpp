// The alert program: one confirmation at this computer's display, apart from the session that asks for it.
#include "Vistagon/Desktop/QtConfirmationAlert.h"

int main(int argc, char** argv) { return vistagon::QtConfirmationAlert::run(argc, argv); }
