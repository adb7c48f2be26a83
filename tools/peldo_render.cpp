// peldo-render: the intro on the headless host, traced, timed or captured.
#include "render/render_cli.h"

int main(int argc, char** argv) { return peldo::renderMain(argc, argv); }
