// vistagon-dev: the developers' inspection tool. Each subcommand prints JSON to standard output.
#include <iostream>
#include <string>
#include <vector>

#include "tools/vistagon-dev/Subcommands.h"

int main(int argc, char** argv) {
    return vistagon::dev::run(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
