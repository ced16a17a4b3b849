/*
 * Prepares the streams, runs the command line and returns its status.
 */
#include "ctl.h"
#include "hostsystem.h"
#include "say.h"

int main(int argc, char **argv)
{
    kd::cli::PrepareStreams();
    return kd::cli::Finished(kd::cli::Run(argc, argv));
}
