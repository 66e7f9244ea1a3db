#pragma once
// The web pages the client's settings point at by default.
#include <string>

namespace devservice {

std::string HomePage();
std::string FeedbackPage();
// A one-page PDF about merchant notifications, with a correct cross-reference table.
std::string MerchantHelpPdf();

}  // namespace devservice
