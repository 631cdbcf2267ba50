#pragma once

// The fixed texts of a Word package: namespaces, relationship types and the
// parts that do not depend on the document (styles) or only on lists the
// writer collected (content types, relationships, numbering, properties).

#include <string>
#include <string_view>
#include <vector>

namespace qavro::document_formats::docx {

inline constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";
inline constexpr char kMainNs[] = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr char kRelationshipsNs[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr char kDrawingNs[] = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
inline constexpr char kDrawingMainNs[] = "http://schemas.openxmlformats.org/drawingml/2006/main";
inline constexpr char kPictureNs[] = "http://schemas.openxmlformats.org/drawingml/2006/picture";
inline constexpr char kHyperlinkType[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";
inline constexpr char kImageType[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";

std::string contentTypes(bool png, bool jpeg, bool gif);
std::string packageRelationships();
std::string coreProperties(std::string_view title);
std::string documentRelationships(std::string_view relationships);
std::string documentPart(std::string_view body);
std::string stylesPart();
std::string numberingPart(std::string_view numbering);

}  // namespace qavro::document_formats::docx
