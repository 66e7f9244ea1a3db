/*
 * Builds the fixed HTML pages and a one-page PDF served by default. Page wraps a title and body in
 * a minimal UTF-8 document. The PDF is assembled by hand, with its cross-reference offsets counted
 * as it grows.
 */
#include "StaticPages.h"

#include <cstdio>
#include <vector>

namespace devservice {
namespace {

std::string Page(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title +
           "</title></head>\n<body><h1>" + title + "</h1>\n" + body + "\n</body></html>\n";
}

}  // namespace

std::string HomePage() {
    return Page("Vellstream development service",
                "<p>This service speaks the publishing protocol on loopback for trying the "
                "client and for tests.</p>");
}

std::string FeedbackPage() {
    return Page("Feedback", "<p>Feedback is not collected by the development service.</p>");
}

std::string MerchantHelpPdf() {
    const std::string text = "Alipay secure payment: server notifications";
    const std::string stream = "BT /F1 14 Tf 40 100 Td (" + text + ") Tj ET";
    // Object numbers come from position, so "2 0 R" means the second entry, and the order must
    // match every reference.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 200] /Resources << /Font << /F1 5 0 R "
        ">> >> /Contents 4 0 R >>",
        "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // The byte offset where "N 0 obj" starts; the first is 9, the length of the header line.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[24];
        // Each entry is exactly 20 bytes, as the table requires; the 24-byte buffer holds it with
        // its terminator.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

}  // namespace devservice
