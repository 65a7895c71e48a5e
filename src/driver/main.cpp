// tavelmor: converts one stored text/enriched message in place.
#include "driver/rewrite_file.h"

int main(int argc, char** argv) { return run(argc, argv); }
