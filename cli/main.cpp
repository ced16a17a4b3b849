/*
 * Hands the command line to Run and exits through Finished.
 */
#include "ctl.h"
#include "say.h"

int main(int argc, char **argv)
{
    return kd::cli::Finished(kd::cli::Run(argc, argv));
}
