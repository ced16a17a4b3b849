#include "ctl.h"

int main(int argc, char **argv)
{
    return kd::cli::Run(argc, argv);
}
