#include "app/startup.h"

int main(int argc, char** argv) { return zelto::app::run_app(argc, argv); }
