#include "stage/stage_run.h"

int main(int argc, char** argv) { return run_torvex_stage(argc, argv); }
