/*
 * Turns a stored page capture into what a reading view needs: an editor document of the page's
 * blocks, a light capture that holds the remaining data, and the block the url's fragment names.
 * `readPageCaptureForReading` runs both the disk read and this conversion in a one-shot worker,
 * then hands the result back through the caller's executor.
 */
#include "desktop_web_cards/page_capture_reading.h"

#include "vardle_domain/text_trim.h"
#include "vardle_storage/page_capture/page_address.h"
#include "vardle_worker/one_shot.h"

namespace qavro::web_cards {

PageCaptureReading pageCaptureReading(const vardle::page_capture::PageCapture& capture,
                                      std::string_view url) {
  vardle::Json roots = vardle::Json::array();
  for (const std::string& id : capture.rootBlockIds())
    roots.mutableArray().push_back(vardle::Json(id));
  const vardle::Json* blocks = capture.data().find("blocksById");
  auto document =
      std::make_shared<vardle::editor::EditorDocument>(vardle::editor::EditorDocument::fromStateData(
          vardle::Json::object({{"rootBlockIds", std::move(roots)},
                                {"blocksById", blocks != nullptr ? *blocks : vardle::Json::object()}})));
  // The result is dropped; the call is made for its effect inside the document, while this
  // function is still its sole holder.
  document->orderIndexOf("");
  const auto address = vardle::page_capture::PageAddress::parse(vardle::text::trimmed(url));
  const std::string fragment = address && address->fragment() ? *address->fragment() : std::string();
  vardle::JsonObject header;
  // The blocks now live in the document, so the header copy leaves them out, along with the root
  // list and the anchors. The fragment must therefore be resolved on the full `capture`, as the
  // return below does.
  for (const auto& [key, value] : capture.data().asObject())
    if (key != "blocksById" && key != "rootBlockIds" && key != "anchors") header.set(key, value);
  return PageCaptureReading{vardle::page_capture::PageCapture(vardle::Json(std::move(header))),
                            std::move(document), capture.blockForFragment(fragment)};
}

void readPageCaptureForReading(vardle::worker::Executor caller, vardle::SharedFileSystem files,
                               std::string vaultPath, vardle::Json asset, std::string url,
                               vardle::bridge::Done<PageCaptureReading> done) {
  vardle::worker::runOneShot(
      std::move(caller),
      [files = std::move(files), vaultPath = std::move(vaultPath), asset = std::move(asset),
       url = std::move(url)] {
        return pageCaptureReading(vardle::page_capture::readPageCapture(*files, vaultPath, asset), url);
      },
      std::function<void(vardle::worker::Outcome<PageCaptureReading>)>(std::move(done)));
}

}  // namespace qavro::web_cards
