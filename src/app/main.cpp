#include "app/startup.h"
#include "vellith-pdf/objects/allocator.h"

int main(int argc, char** argv) {
  vellith::pdf::tune_allocator_for_documents();  // the window and the worker role both open PDFs
  return zelto::app::run_app(argc, argv);
}
