#pragma once
#include <span>

namespace vellith_probe {
// Each verb gets the arguments after its own name and returns the process exit code.
int run_convert(std::span<char*> args);     // convert.cpp
int run_pdf(std::span<char*> args);         // pdf.cpp
int run_pdf_render(std::span<char*> args);  // pdf_render.cpp: the arguments after `pdf render`
int run_package(std::span<char*> args);     // packages.cpp
int run_cfb(std::span<char*> args);         // packages.cpp
int run_decrypt(std::span<char*> args);     // packages.cpp
int run_mathml(std::span<char*> args);      // mathml.cpp
}  // namespace vellith_probe
