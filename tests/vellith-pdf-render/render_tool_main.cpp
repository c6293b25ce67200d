// Stand-alone driver of the `pdf render` sub-verb for the tests and benchmarks.
#include <span>
namespace vellith_probe {
int run_pdf_render(std::span<char*> args);
}
int main(int argc, char** argv) { return vellith_probe::run_pdf_render(std::span<char*>(argv + 1, argc - 1)); }
