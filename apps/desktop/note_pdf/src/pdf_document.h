#pragma once

// The layout of note_pdf_layout.h on any canvas: `documentToPdf` hands it
// the PDF writer's painter; tests hand it a canvas that records the calls.
// `device` gives the text metrics (72 dots per inch).

#include <QPaintDevice>

#include "note_pdf/note_pdf.h"
#include "pdf_canvas.h"
#include "vardle_domain/json.h"

namespace qavro::note_pdf {

void drawDocument(const vardle::Json& data, const ImageTable& images, const PdfFontFiles& fonts,
                  PageFormat page, const PdfLabels& labels, const NamesTable& names, QPaintDevice* device,
                  flow::Canvas& canvas);

}  // namespace qavro::note_pdf
