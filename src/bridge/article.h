// Article capture: HTML to Markdown, the article's images fetched beside the database, links
// pointed at the local copies, and one local article row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/socket.h>

namespace zelto::bridge {

// What an image fetch may reach. Outside pages name the image addresses, so by default only
// public hosts are fetched: loopback, private, link-local, carrier-grade NAT, multicast and
// unspecified addresses are refused, checked on the resolved address of every connection,
// redirects included.
struct ImageFetchPolicy {
  bool allow_private_hosts = false;  // tests that serve images from 127.0.0.1
  std::size_t max_images = 64;       // per capture; the rest are reported and not fetched
  std::size_t max_image_bytes = std::size_t{20} << 20;
};

std::vector<std::string> extract_html_image_urls(std::string_view html);
std::vector<std::string> extract_markdown_image_urls(std::string_view markdown);

struct FetchedImages {
  std::vector<std::pair<std::string, std::string>> images;  // URL as listed, image key
  std::vector<std::string> errors;
};
FetchedImages download_article_images(const std::vector<std::string>& urls, const std::filesystem::path& images_dir,
                                      const ImageFetchPolicy& policy);

// Every occurrence of each fetched URL as a whole URL (not as the start of a longer one)
// replaced by its key.
std::string rewrite_article_image_links(std::string text,
                                        const std::vector<std::pair<std::string, std::string>>& images);

// The first non-blank line, trimmed, cut to 200 bytes on a character boundary with "...".
std::string article_summary(std::string_view markdown);

}  // namespace zelto::bridge
