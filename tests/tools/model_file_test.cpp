// Model files for the simulated instrument: what they change, and every way a file can be
// wrong, each refused with the member it names.
#include "instrument.h"
#include "model_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// Runs one command on a fresh Instrument, so nothing a former call changed can show in the result.
// The code has to be one that find_command knows, because its result is used directly. A refusal
// comes back as the text "errv", which lets callers compare accepted and refused requests in the
// same way.
std::string answer_bytes(const sim::Model& model, const char* code, std::vector<uint8_t> request) {
    sim::Instrument instrument(model);
    const sim::CommandInfo* command = sim::find_command(reinterpret_cast<const uint8_t*>(code));
    // Brings the request to the length the command expects, filling with zeros, since handle
    // receives a bare pointer without a size.
    request.resize(command->request_length);
    const sim::Answer answer = instrument.handle(*command, request.data());
    return answer.accepted ? std::string(answer.payload.begin(), answer.payload.end()) : "errv";
}

// Compares the two models through the answers they produce, not member by member.
TEST(ModelFile, TheCommittedDefaultFileIsTheBuiltInModel) {
    std::ifstream in(MODELS_DIR "/default.json");
    std::stringstream text;
    // If the file cannot be opened, text stays empty and parse_model refuses it as "not JSON", so
    // a missing file cannot pass for the defaults.
    text << in.rdbuf();
    const sim::Model read = sim::parse_model(text.str());
    for (const char* code : {"ginf", "gres", "glbf", "gcal", "gagn", "dbgr", "gsts"})
        EXPECT_EQ(answer_bytes(read, code, {}), answer_bytes(sim::default_model(), code, {}))
            << code;
    // The loops run past the selectors that exist: the UDP tests show 2 as first and 4 as second
    // selector being refused. Both models must therefore agree on refusals as well as on values.
    for (uint8_t s1 = 0; s1 < 3; ++s1)
        for (uint8_t s2 = 0; s2 < 5; ++s2)
            for (const char* code : {"gaof", "gafs"})
                EXPECT_EQ(answer_bytes(read, code, {s1, s2}),
                          answer_bytes(sim::default_model(), code, {s1, s2}))
                    << code << int(s1) << int(s2);
}

TEST(ModelFile, NamedMembersChangeTheAnswersAndTheRestStaysDefault) {
    const sim::Model m = sim::parse_model(R"({
        "description": "bench 3",
        "identity": {"Text1": "LAB-METER", "Text3": "0123456789abcdef", "Release1": 65535,
                     "IdentityNumber": 4294967295},
        "adc_offset": [[7], [], [1, 2, 3]],
        "adc_gain": {"GainValues": [9, 8]}
    })");
    const std::string identity = answer_bytes(m, "ginf", {});
    // A text shorter than its 16-byte field is filled up with NULs: 9 characters and 7 NULs.
    EXPECT_EQ(identity.substr(0, 16), std::string("LAB-METER") + std::string(7, '\0'));
    EXPECT_EQ(identity.substr(16, 16), "resistance meter") << "default kept";
    // Sixteen characters fill the field exactly, leaving no room for a terminator, and must still
    // be accepted.
    EXPECT_EQ(identity.substr(32, 16), "0123456789abcdef");
    // Release1 sits at bytes 50 and 51, after three texts of 16 bytes and two single bytes. 65535
    // is the largest value it can hold, as 4294967295 is for the four bytes of IdentityNumber at
    // 60.
    EXPECT_EQ(identity.substr(50, 2), "\xff\xff");
    EXPECT_EQ(identity.substr(60, 4), "\xff\xff\xff\xff");
    // The table gives the selectors that exist; any other is refused.
    EXPECT_EQ(answer_bytes(m, "gaof", {0, 0}), std::string("\x07\0\0\0", 4));
    // The explicit length of 4 is needed because a string built from the literal alone would end
    // at its first NUL.
    EXPECT_EQ(answer_bytes(m, "gaof", {2, 2}), std::string("\x03\0\0\0", 4));
    // Row 0 has one entry, so {0, 1} is outside; row 1 is empty, so even {1, 0} is; and there is
    // no row 3.
    for (const std::vector<uint8_t>& outside : {std::vector<uint8_t>{0, 1}, {1, 0}, {3, 0}})
        EXPECT_EQ(answer_bytes(m, "gaof", outside), "errv");
    EXPECT_EQ(answer_bytes(m, "gagn", {}), "\x09\x08");
    EXPECT_EQ(answer_bytes(m, "gafs", {1, 3}), answer_bytes(sim::default_model(), "gafs", {1, 3}));
}

TEST(ModelFile, BadFilesAreRefusedNamingTheMember) {
    struct Case {
        std::string text;
        const char* message;
    };
    // Each message is a fragment that must occur in the error text. Several values lie just
    // outside a limit: a text of 17 bytes for a field of 16, 256 for a byte, and 4294967296, which
    // is one more than 32 bits hold. The NUL case passes its length of 5 because the string would
    // otherwise end after "{}".
    const Case cases[] = {
        {"", "not JSON"},
        {R"({"identity": {"Text1": "A")", "not JSON"},  // truncated
        {"[]", "must be a JSON object"},
        {R"({"identity": {}} {})", "text after the model's JSON object"},
        {std::string("{}\0{}", 5), "NUL byte"},
        {R"({"identity": {"Text4": "x"}})", "identity.Text4 is not a member"},
        {R"({"idenity": {}})", "idenity is not a member of the model here (known: adc_fullscale"},
        {R"({"identity": []})", "identity must be a JSON object"},
        {R"({"identity": {"Text2": "seventeen bytes!!"}})", "identity.Text2 is 17 bytes long"},
        {R"({"identity": {"Text2": 5}})", "identity.Text2 must be a string"},
        {R"({"identity": {"Major1": 256}})",
         "identity.Major1 must be a whole number from 0 to 255"},
        {R"({"identity": {"Release2": -1}})", "identity.Release2 must be a whole number from 0"},
        {R"({"identity": {"Minor3": 1.5}})", "identity.Minor3 must be a whole number"},
        {R"({"identity": {"IdentityNumber": 4294967296}})", "identity.IdentityNumber must be"},
        {R"({"identity": {"IdentityNumber": 18446744073709551615}})",
         "identity.IdentityNumber must be"},
        {R"({"identity": {"Reserved": [0, 0]}})", "identity.Reserved must be an array of 8"},
        {R"({"resistances": {"ValuesB": [1, 2, 3, "4"]}})", "resistances.ValuesB[3] must be"},
        {R"({"last_buffer": {"ValuesA": 5}})", "last_buffer.ValuesA must be an array of 4"},
        {R"({"adc_offset": [[1], 2]})", "adc_offset[1] must be an array"},
        {R"({"adc_fullscale": [[1, null]]})", "adc_fullscale[0][1] must be a whole number"},
        {R"({"calibration_settings": {"Reserved": [1, 2, 3, 300]}})",
         "calibration_settings.Reserved[3] must be a whole number from 0 to 255"},
        {R"({"debug_block": {"Data": [1]}})", "debug_block.Data must be an array of 128"},
        {R"({"description": 1})", "description must be a string"},
        {R"({"identity": {"Text1": 1e999}})", "a number too large"},
        {std::string(200, '[') + std::string(200, ']'), "nested deeper than 100 levels"},
        {"{\"adc_offset\": [[" + std::string(70000, '1') + "]]}", "longer than 65536 bytes"},
    };
    for (const Case& c : cases) {
        // Cuts the label short, as the longest case is over 70000 characters.
        SCOPED_TRACE(c.text.substr(0, 80));
        try {
            sim::parse_model(c.text);
            // Reached when parse_model returns without throwing, which means that a bad file was
            // accepted.
            ADD_FAILURE() << "taken";
        } catch (const sim::ModelError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // A table wider than a selector byte reaches.
    std::string wide = "{\"adc_offset\": [[";
    // Writes 257 entries, indexes 0 to 256, while a selector byte ends at 255, so the last entry
    // could not be addressed.
    for (int i = 0; i < 257; ++i) wide += i ? ",0" : "0";
    EXPECT_THROW(sim::parse_model(wide + "]]}"), sim::ModelError);
}

TEST(ModelFile, FilesAreNamedInTheMessage) {
    try {
        sim::load_model_file("/nonexistent/model.json");
        ADD_FAILURE() << "taken";
    } catch (const sim::ModelError& e) {
        EXPECT_EQ(std::string(e.what()), "/nonexistent/model.json: No such file or directory");
    }
    try {
        // This device delivers bytes without end, so the test finishes only if the loader stops
        // reading at its size limit. The message must name the length, not the NUL bytes.
        sim::load_model_file("/dev/zero");
        ADD_FAILURE() << "taken";
    } catch (const sim::ModelError& e) {
        EXPECT_EQ(std::string(e.what()), "/dev/zero: longer than 65536 bytes");
    }
}

}  // namespace
