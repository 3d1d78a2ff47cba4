// The program entry of the quorrel executable.

#include "desktop/application.hpp"

namespace quorrel {

int main(int argc, char** argv) { return desktop::run(argc, argv); }

}  // namespace quorrel

int main(int argc, char** argv) { return quorrel::main(argc, argv); }
