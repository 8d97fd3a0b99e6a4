/*
 * Turns the raw bytes of name fields into text and stores it in a record; FAT labels are cut,
 * checked and trimmed on the way.
 */
#include "scan/Recognisers/Label.h"

#include "Base/Text.h"

namespace lostpart {

std::string_view FieldText(ByteView bytes, Region region) { return UpToNul(bytes.Text(region)); }

void SetFatLabel(Partition& record, std::string_view label) {
    constexpr size_t kLabelLength = 11;
    constexpr std::string_view kForbidden = "\"*/:<>?\\|";
    label = UpToNul(label.substr(0, kLabelLength));
    // Without the cast, bytes above 127 would be negative where char is signed, and so count as
    // control characters.
    const bool forbidden = std::ranges::any_of(label, [&](char c) {
        return static_cast<unsigned char>(c) < 32 || kForbidden.find(c) != std::string_view::npos;
    });
    SetLabel(record, forbidden ? std::string_view() : TrimRight(label));
}

void SetLabel(Partition& record, std::string_view label) { CopyText(record.volumeLabel, label); }

void SetInfoText(Partition& record, std::string_view text) { CopyText(record.infoText, text); }

}  // namespace lostpart
