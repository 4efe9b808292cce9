/*
 * Starts the host, then hands over to runEntry, which never returns.
 */
#include "control/program.h"
#include "platform/host.h"

int main(int argc, char** argv) {
  dravolk::startHost(argc, argv);
  dravolk::runEntry(dravolk::hostCommandTail(argc, argv));
}
