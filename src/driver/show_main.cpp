// tavelmor-show: renders a text/enriched body for a mail reader's viewer.
#include "driver/show_command_line.h"

int main(int argc, char** argv) { return run_show(argc, argv); }
