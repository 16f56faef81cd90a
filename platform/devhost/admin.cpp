/*
 * Turns one text line into a call on the host and a text reply. Run splits the line at spaces,
 * matches the verb together with its exact number of words, and falls through to the unknown
 * command reply when nothing fits. The second word of an add is split again, at commas, by
 * ParseCardSpec before a card is made from it. The i2c verb goes to BusLog, which keeps one
 * recorder per card number between calls, so a start must come before the first read. Nothing here
 * locks that map, so calls of Run on one object must not overlap.
 */
#include "platform/devhost/admin.h"

#include <charconv>
#include <sstream>
#include <vector>

namespace devhost {
namespace {

// Empty pieces are dropped, so repeated, leading and trailing separators do no harm: "a,,b," gives
// "a" and "b". The parts are views into the caller's text and must not outlive it.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (!text.empty()) {
        const std::size_t at = text.find(separator);
        std::string_view part = text.substr(0, at);
        if (!part.empty()) {
            parts.push_back(part);
        }
        if (at == std::string_view::npos) {
            break;
        }
        text.remove_prefix(at + 1);
    }
    return parts;
}

// True only when the whole text is one number that fits T: "", "12x" and an overflowing value
// fail. After "12x" the value already holds 12, so callers must not use it when the answer is
// false.
template <class T>
bool Number(std::string_view text, T& value, int base = 10) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc{} && end == text.data() + text.size();
}

const char* StateName(CardState state) {
    switch (state) {
        case CardState::Present:
            return "present";
        case CardState::Started:
            return "started";
        case CardState::StartFailed:
            return "start-failed";
        case CardState::Stopped:
            return "stopped";
    }
    return "?";
}

std::string Hex(NTSTATUS status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
    return text;
}

}  // namespace

// The board comes first; the options after it may come in any order, and a repeated one replaces
// the earlier. `error` may be null and is written only on failure.
std::optional<CardSpec> ParseCardSpec(std::string_view text, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<CardSpec> {
        if (error) {
            *error = why;
        }
        return std::nullopt;
    };
    const std::vector<std::string_view> parts = Split(text, ',');
    if (parts.empty()) {
        return fail("no board named");
    }
    CardSpec spec;
    bool found = false;
    for (const auto& board : hardware::kBoards) {
        if (hardware::BoardKindName(board.kind) == parts[0]) {
            spec.board = board.kind;
            found = true;
        }
    }
    if (!found) {
        return fail("unknown board " + std::string(parts[0]));
    }
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string_view part = parts[i];
        if (part.starts_with("chip=")) {
            // Starts from the board's own chip settings, so the option changes the identifier and
            // keeps the rest.
            hardware::ChipConfig chip = hardware::CardConfig::ForBoard(spec.board).chip;
            if (!Number(part.substr(5), chip.chipId)) {
                return fail("bad chip in " + std::string(part));
            }
            spec.chip = chip;
        } else if (part.starts_with("subsys=")) {
            hardware::PciIdentity pci = hardware::CardConfig::ForBoard(spec.board).pci;
            // "subsys=" is 7 characters, so a length of 11 leaves exactly four digits:
            // "subsys=2014" gives 0x2014, while "subsys=14" is refused.
            if (part.size() != 11 || !Number(part.substr(7), pci.subsystem, 16)) {
                return fail("bad subsystem in " + std::string(part) + " (four hex digits)");
            }
            spec.pci = pci;
        } else {
            return fail("unknown option " + std::string(part));
        }
    }
    return spec;
}

AdminCommands::AdminCommands(Host& host, std::function<void()> stop) : host_(host), stop_(std::move(stop)) {}

std::string AdminCommands::List() {
    std::ostringstream out;
    out << "ok";
    for (const NodeInfo& node : host_.nodes()) {
        if (node.instanceId.starts_with("PCI\\")) {
            out << "\n"
                << node.devInst << " " << StateName(host_.cardState(node.devInst)) << " " << node.instanceId;
        }
    }
    return out.str();
}

std::string AdminCommands::BusLog(DevInst devInst, bool start) {
    hardware::SimulatedCard* card = host_.card(devInst);
    auto found = recordings_.find(devInst);
    // A recording belongs to the card object, not just to its number. When the host now answers
    // another object or none, the entry goes first, because its recorder still refers to the old
    // card.
    if (found != recordings_.end() && found->second.card != card) {
        recordings_.erase(found);  // that card is gone
        found = recordings_.end();
    }
    if (card == nullptr) {
        return "error: no card " + std::to_string(devInst);
    }
    if (start) {
        // A second start keeps the recorder already hooked to the card and only throws away the
        // lines it holds.
        if (found != recordings_.end()) {
            found->second.recorder->Take();
            return "ok";
        }
        std::shared_ptr<BusRecorder> recorder = BusRecorder::Start(*card);
        if (!recorder) {
            return "error: the card has no GPIO block";
        }
        recordings_[devInst] = {card, std::move(recorder)};
        return "ok";
    }
    if (found == recordings_.end()) {
        return "error: not recording card " + std::to_string(devInst);
    }
    std::string reply = "ok";
    for (const std::string& line : found->second.recorder->Take()) {
        reply += "\n" + line;
    }
    return reply;
}

std::string AdminCommands::Run(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    const std::vector<std::string_view> words = Split(line, ' ');
    if (words.empty()) {
        return "error: empty command";
    }
    const std::string_view verb = words[0];
    DevInst devInst = 0;
    // Parsed once for the verbs that name a card. It is simply false for the others, such as an
    // add, whose second word is a board.
    const bool hasCard = words.size() >= 2 && Number(words[1], devInst);
    if (verb == "list" && words.size() == 1) {
        return List();
    }
    if (verb == "add" && words.size() == 2) {
        std::string why;
        auto spec = ParseCardSpec(words[1], &why);
        if (!spec) {
            return "error: " + why;
        }
        const DevInst added = host_.addCard(*spec);
        // Node numbers start at 1, so 0 can stand for a card that was not added.
        if (!added) {
            return "error: the card's names do not fit";
        }
        return "ok " + std::to_string(added) + " " + StateName(host_.cardState(added));
    }
    if (verb == "remove" && words.size() == 2 && hasCard) {
        const NTSTATUS s = host_.removeCard(devInst);
        return NT_SUCCESS(s) ? "ok" : "error: " + Hex(s);
    }
    if (verb == "power" && words.size() == 3 && hasCard && (words[2] == "D0" || words[2] == "D3")) {
        const NTSTATUS s = host_.setDevicePower(devInst, words[2] == "D0" ? PowerDeviceD0 : PowerDeviceD3);
        return NT_SUCCESS(s) ? "ok" : "error: " + Hex(s);
    }
    // A fault line that fits none of these forms leaves the block and ends at the unknown command
    // reply.
    if (verb == "fault" && words.size() >= 2) {
        if (words[1] == "enum" && words.size() == 2) {
            host_.faults().failNextEnumeration = true;
            return "ok";
        }
        if (words[1] == "open" && words.size() == 2) {
            host_.faults().failNextOpen = true;
            return "ok";
        }
        ULONG code = 0;
        // The code is hexadecimal with or without "0x", which is cut off first because from_chars
        // does not accept it: "0x1F" and "1F" both give 31.
        if (words[1] == "ioctl" && words.size() == 3 &&
            Number(words[2].starts_with("0x") ? words[2].substr(2) : words[2], code, 16)) {
            host_.faults().failNextIoctlCode = code;
            return "ok";
        }
    }
    if (verb == "i2c" && hasCard && (words.size() == 2 || (words.size() == 3 && words[2] == "start"))) {
        return BusLog(devInst, words.size() == 3);
    }
    if (verb == "stop" && words.size() == 1) {
        // An empty function is allowed; the command then only answers ok.
        if (stop_) {
            stop_();
        }
        return "ok";
    }
    return "error: unknown command: " + std::string(line);
}

}  // namespace devhost
