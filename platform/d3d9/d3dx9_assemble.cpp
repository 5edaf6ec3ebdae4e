// D3DXAssembleShader and the D3DX buffer (d3dx9.h): the program text is
// checked as the profile's assembler checks it and tagged with its kind.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9_internal.h"
#include "platform/d3d9/d3dx9.h"

namespace {

using zt_platform::d3d9::ShaderKind;

// The bytes live in a vector that never changes size after construction, so the pointer handed out
// stays good for the buffer's whole life. The constructor and destructor keep the module's object
// count in balance: one up, one down.
class Buffer final : public zt_com::ComObject<ID3DXBuffer> {
public:
    explicit Buffer(DWORD size) : m_bytes(size) { zt_platform::d3d9::countObject(1); }
    ~Buffer() override { zt_platform::d3d9::countObject(-1); }
    void* GetBufferPointer() override { return m_bytes.data(); }
    DWORD GetBufferSize() override { return static_cast<DWORD>(m_bytes.size()); }

private:
    std::vector<unsigned char> m_bytes;
};

// D3D_MAKEFOURCC puts the first letter in the lowest byte. readShaderTag compares this whole word
// to tell tagged code from other code.
constexpr DWORD kTag = D3D_MAKEFOURCC('Z', 'T', 'K', 'D');
// A comment token of Direct3D shader code: 0xFFFE in the low word, the number of DWORDs that
// follow it in the high word. The 3 covers kTag, the kind and the instruction count, and has to
// change if that payload does.
constexpr DWORD kComment = (3u << 16) | 0xFFFEu;
constexpr DWORD kEnd = 0x0000FFFFu;
// Version, comment token, three payload words and the end token: 1 + 1 + 3 + 1 = 6.
constexpr int kCodeWords = 6;

// Inputs and samplers of each kind.
struct Signature {
    int inputs;
    int samplers;
    ShaderKind kind;
};
// No two rows share the same pair of counts, so the order of the rows does not matter to kindOf. A
// new kind with a pair already here would never be reached by its counts alone.
constexpr Signature kSignatures[] = {
    {2, 3, zt_platform::d3d9::kYuvToRgb},        {5, 4, zt_platform::d3d9::kRgbDeinterlacer},
    {8, 8, zt_platform::d3d9::kYuvDeinterlacer}, {3, 2, zt_platform::d3d9::kRgbWeaver},
    {6, 6, zt_platform::d3d9::kYuvWeaver},
};

// Operand counts of the instructions (ps_2_0 first, then those ps_3_0 adds);
// the second figure is the instruction slots they take.
struct Opcode {
    const char* name;
    // Counts the destination too, so add (one target, two sources) has 3.
    int operands;
    int slots;
    // Chooses the budget the slots are charged to: m_texture when true, m_arithmetic otherwise.
    bool texture;
    // True for instructions that are refused as unknown under ps_2_0.
    bool ps3;
};
constexpr Opcode kOpcodes[] = {
    {"abs", 2, 1, false, false},   {"add", 3, 1, false, false},    {"cmp", 4, 1, false, false},
    {"crs", 3, 2, false, false},   {"dp2add", 4, 1, false, false}, {"dp3", 3, 1, false, false},
    {"dp4", 3, 1, false, false},   {"exp", 2, 1, false, false},    {"frc", 2, 1, false, false},
    {"log", 2, 1, false, false},   {"lrp", 4, 2, false, false},    {"m3x2", 3, 2, false, false},
    {"m3x3", 3, 3, false, false},  {"m3x4", 3, 4, false, false},   {"m4x3", 3, 3, false, false},
    {"m4x4", 3, 4, false, false},  {"mad", 4, 1, false, false},    {"max", 3, 1, false, false},
    {"min", 3, 1, false, false},   {"mov", 2, 1, false, false},    {"mul", 3, 1, false, false},
    {"nop", 0, 1, false, false},   {"nrm", 2, 3, false, false},    {"pow", 3, 3, false, false},
    {"rcp", 2, 1, false, false},   {"rsq", 2, 1, false, false},    {"sincos", 4, 8, false, false},
    {"sub", 3, 1, false, false},   {"texkill", 1, 1, true, false}, {"texld", 3, 1, true, false},
    {"texldb", 3, 1, true, false}, {"texldp", 3, 1, true, false},  {"dsx", 2, 1, false, true},
    {"dsy", 2, 1, false, true},    {"texldd", 5, 1, true, true},   {"texldl", 3, 1, true, true},
    {"break", 0, 1, false, true},  {"breakc", 2, 1, false, true},  {"breakp", 1, 1, false, true},
    {"call", 1, 1, false, true},   {"callnz", 2, 1, false, true},  {"else", 0, 1, false, true},
    {"endif", 0, 1, false, true},  {"endloop", 0, 1, false, true}, {"endrep", 0, 1, false, true},
    {"if", 1, 1, false, true},     {"ifc", 2, 1, false, true},     {"label", 1, 0, false, true},
    {"loop", 2, 1, false, true},   {"rep", 1, 1, false, true},     {"ret", 0, 1, false, true},
    {"setp", 3, 1, false, true},
};

// The cast to unsigned char matters: std::tolower is undefined for a negative char, which bytes
// above 127 can be.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    // For text that is all white space a runs up to b, the second loop stops at once, and the
    // result is empty.
    std::size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

// A register as an operand names it: its type (lower case) and number.
struct Register {
    // The text "oC0" gives type "oc" and number 0. Registers written without a number, such as
    // vPos, also get 0.
    std::string type;
    int number = -1;
};

// Checks one program, line by line, and gathers what it declares and uses. The counters and sets
// are never cleared, so an object serves for a single run; errors() holds the messages when run
// returned false.
class Assembler {
public:
    explicit Assembler(std::string text) : m_text(std::move(text)) {}

    // Cuts the text into numbered lines, fixes the profile, checks each statement, then judges the
    // program as a whole. A fault in a statement does not end the loop, so one run reports the
    // faults of many lines. The tag is written only on success.
    bool run(zt_platform::d3d9::ShaderTag* tag) {
        std::vector<std::pair<int, std::string>> lines;
        {
            int number = 0;
            std::size_t at = 0;
            // The <= lets an empty text or the piece after a final newline pass through as an
            // empty line. The loop still ends, because the last line sets at to size + 1.
            while (at <= m_text.size()) {
                std::size_t end = m_text.find('\n', at);
                if (end == std::string::npos) end = m_text.size();
                std::string line = m_text.substr(at, end - at);
                // Counted before blank and comment lines are dropped, so that messages carry the
                // line numbers of the caller's text.
                ++number;
                // Each mark cuts what the one before left, so the line ends at whichever comes
                // first. Trimming afterwards also removes the carriage return of a CR LF ending.
                for (const char* mark : {"//", ";"}) {
                    const std::size_t c = line.find(mark);
                    if (c != std::string::npos) line.erase(c);
                }
                line = trim(line);
                if (!line.empty()) lines.emplace_back(number, line);
                at = end + 1;
            }
        }
        if (lines.empty()) {
            error(1, "no profile: the program is empty");
            return false;
        }
        // The profile must stand alone on the first line that is not blank or a comment. It has to
        // be known before any statement, since register limits and instructions depend on m_ps3.
        const std::string profile = lower(lines[0].second);
        if (profile == "ps_2_0") {
            m_ps3 = false;
        } else if (profile == "ps_3_0") {
            m_ps3 = true;
        } else {
            error(lines[0].first, "unknown profile '" + lines[0].second + "' (ps_2_0 or ps_3_0)");
            return false;
        }
        for (std::size_t i = 1; i < lines.size(); ++i) statement(lines[i].first, lines[i].second);
        // The flag is set only once an instruction has passed its name and operand count checks. A
        // malformed line that was meant to write oC0 can therefore bring this message as well as
        // its own.
        if (!m_outputWritten) error(lines.back().first, "oC0 is never written");
        // ps_2_0 has separate budgets for arithmetic and texture slots; ps_3_0, below, has one for
        // the sum. With 60 arithmetic and 33 texture slots a program fails here although the sum
        // is under 96.
        if (!m_ps3 && (m_arithmetic > 64 || m_texture > 32))
            error(lines.back().first, "too many instructions for ps_2_0 (" + std::to_string(m_arithmetic) +
                                          " arithmetic, " + std::to_string(m_texture) + " texture)");
        if (m_ps3 && m_arithmetic + m_texture > 512) error(lines.back().first, "too many instructions for ps_3_0");
        // The kind is looked up only for a program without faults, so a bad declaration does not
        // also produce a misleading "no kernel" message.
        if (!m_errors.empty()) return false;
        const ShaderKind kind = kindOf();
        if (kind == zt_platform::d3d9::kNoShaderKind) {
            error(lines.back().first, "no kernel for a program of " + std::to_string(m_inputs.size()) +
                                          " texture-coordinate inputs and " + std::to_string(m_samplers.size()) +
                                          " samplers");
            return false;
        }
        tag->kind = kind;
        tag->version = m_ps3 ? D3DPS_VERSION(3, 0) : D3DPS_VERSION(2, 0);
        // This is a sum of slots, not of lines: nrm adds 3, mad adds 1 and label adds 0.
        tag->instructions = static_cast<DWORD>(m_arithmetic + m_texture);
        tag->words = kCodeWords;
        return true;
    }

    const std::string& errors() const { return m_errors; }

private:
    void error(int line, const std::string& message) {
        // Piece by piece: GCC 12 warns falsely on "(" + a temporary.
        m_errors += '(';
        m_errors += std::to_string(line);
        m_errors += "): error: ";
        m_errors += message;
        m_errors += '\n';
    }

    // Picks the kind from the declarations alone; the instructions play no part. One input or
    // sampler of another sort rules out every kind, whatever the counts are.
    ShaderKind kindOf() const {
        if (m_otherInputs || m_otherSamplers) return zt_platform::d3d9::kNoShaderKind;
        for (const Signature& s : kSignatures) {
            // Passing this test also makes the sets non-empty, since every signature counts at
            // least 2 of each, so rbegin() below can be dereferenced. A set of n distinct numbers
            // from 0 up whose largest is n - 1 has no gaps: inputs {0, 2} match a count of 2 but
            // fail because 2 is not 1.
            if (static_cast<int>(m_inputs.size()) != s.inputs || static_cast<int>(m_samplers.size()) != s.samplers)
                continue;
            // Exactly 0 .. n - 1 of each.
            if (*m_inputs.rbegin() == s.inputs - 1 && *m_samplers.rbegin() == s.samplers - 1) return s.kind;
        }
        return zt_platform::d3d9::kNoShaderKind;
    }

    // Splits "name[_modifier...]" into the name and its modifiers.
    static std::vector<std::string> parts(const std::string& mnemonic) {
        // "texld_pp" gives {"texld", "pp"} and "dcl_" gives {"dcl", ""}. At least one part is
        // always returned, which is why callers may read p[0] without a check.
        std::vector<std::string> out;
        std::size_t at = 0;
        while (at <= mnemonic.size()) {
            const std::size_t u = mnemonic.find('_', at);
            out.push_back(mnemonic.substr(at, u == std::string::npos ? std::string::npos : u - at));
            if (u == std::string::npos) break;
            at = u + 1;
        }
        return out;
    }

    // Peels the operand from the outside in: minus sign, swizzle or mask, the _abs suffix of
    // ps_3_0, then letters and digits. Under ps_3_0 "-r2_abs.x" becomes type "r", number 2. A
    // false return has already reported the error, so callers add none. Whether the register
    // exists is left to known().
    bool parseRegister(int line, const std::string& operandText, Register* out) {
        std::string s = trim(operandText);
        if (!s.empty() && s[0] == '-') s = trim(s.substr(1));
        const std::size_t dot = s.find('.');
        std::string swizzle;
        if (dot != std::string::npos) {
            swizzle = lower(s.substr(dot + 1));
            s = s.substr(0, dot);
            // One letter from rgba commits the whole suffix to that alphabet, so ".rgb" and ".xyz"
            // pass while ".rx" fails. Order and repeats are not checked, because the same test
            // serves swizzles and write masks.
            if (swizzle.empty() || swizzle.size() > 4 ||
                swizzle.find_first_not_of(swizzle.find_first_of("rgba") != std::string::npos ? "rgba" : "xyzw") !=
                    std::string::npos) {
                error(line, "bad swizzle or mask '." + swizzle + "'");
                return false;
            }
        }
        // The length test leaves a bare "_abs" in place, and it then fails below as an operand
        // without a register name.
        if (m_ps3 && s.size() > 4 && lower(s.substr(s.size() - 4)) == "_abs") s.erase(s.size() - 4);
        const std::string name = lower(s);
        std::size_t d = 0;
        while (d < name.size() && std::isalpha(static_cast<unsigned char>(name[d]))) ++d;
        out->type = name.substr(0, d);
        // These registers have no number in the text. They get 0 so that limitOf and keyOf can
        // treat them like the others; vPos has the key "vpos0".
        if (out->type == "odepth" || out->type == "vpos" || out->type == "vface" || out->type == "al") {
            if (d != name.size()) {
                error(line, "bad register '" + operandText + "'");
                return false;
            }
            out->number = 0;
            return true;
        }
        // Refuses an operand with no letters ("12"), with no digits ("r"), or with anything but
        // digits after the letters ("r0x"). Literal numbers are thus never operands of an
        // instruction.
        if (d == 0 || d == name.size() || name.find_first_not_of("0123456789", d) != std::string::npos) {
            error(line, "bad operand '" + trim(operandText) + "'");
            return false;
        }
        out->number = std::atoi(name.c_str() + d);
        return true;
    }

    // The highest number of a register type in this profile; -1 when the
    // profile has no such register.
    int limitOf(const std::string& type) const {
        // Limits are inclusive: 11 allows r0 to r11, twelve registers.
        if (type == "r") return m_ps3 ? 31 : 11;
        // ps_3_0 has no t registers; its texture coordinates arrive in v registers, named by
        // semantic in the declaration.
        if (type == "t") return m_ps3 ? -1 : 7;
        if (type == "v") return m_ps3 ? 9 : 1;
        if (type == "s") return 15;
        if (type == "c") return m_ps3 ? 223 : 31;
        if (type == "i" || type == "b") return m_ps3 ? 15 : -1;
        if (type == "oc") return 3;
        if (type == "odepth") return 0;
        if (type == "p") return m_ps3 ? 0 : -1;
        if (type == "vpos" || type == "vface" || type == "al") return m_ps3 ? 0 : -1;
        return -1;
    }

    bool known(int line, const Register& r, const std::string& text) {
        // The limit of -1 is tested on its own so that a register type foreign to the profile gets
        // the same message as a number that is too high, such as s16.
        const int limit = limitOf(r.type);
        if (limit < 0 || r.number > limit) {
            error(line, "register '" + trim(text) + "' does not exist in " + (m_ps3 ? "ps_3_0" : "ps_2_0"));
            return false;
        }
        return true;
    }

    // Joins a declaration to its uses. Case, swizzle and sign are gone by now, so "T0.xy" and
    // "-t0" both give "t0".
    std::string keyOf(const Register& r) const { return r.type + std::to_string(r.number); }

    // Splits a line into mnemonic and operands and passes it to one of three handlers. Lines are
    // handled in program order, so a declaration or definition has to come before the first use of
    // its register.
    void statement(int line, const std::string& text) {
        std::size_t space = 0;
        while (space < text.size() && !std::isspace(static_cast<unsigned char>(text[space]))) ++space;
        const std::string mnemonic = lower(text.substr(0, space));
        std::vector<std::string> operands;
        {
            const std::string rest = trim(text.substr(space));
            std::size_t at = 0;
            // No text after the mnemonic means no operands, as for nop. A trailing comma yields a
            // last, empty operand, so "mov r0, r1," counts three and is refused.
            while (!rest.empty() && at <= rest.size()) {
                const std::size_t comma = rest.find(',', at);
                operands.push_back(trim(rest.substr(at, comma == std::string::npos ? std::string::npos : comma - at)));
                if (comma == std::string::npos) break;
                at = comma + 1;
            }
        }
        // The underscore parts carry modifiers, usages or comparisons, depending on the handler.
        // Only instruction() charges slots, so dcl and def lines cost nothing against the budgets.
        const std::vector<std::string> p = parts(mnemonic);
        if (p[0] == "dcl") {
            declaration(line, p, operands);
            return;
        }
        if (p[0] == "def" || p[0] == "defi" || p[0] == "defb") {
            definition(line, p[0], operands);
            return;
        }
        instruction(line, p, operands);
    }

    // Records a register as usable and notes what it means for the kind. The faults here return
    // before m_declared is touched, so later uses of a refused register are reported too.
    void declaration(int line, const std::vector<std::string>& p, const std::vector<std::string>& operands) {
        if (operands.size() != 1) {
            error(line, "dcl takes one register");
            return;
        }
        Register r;
        if (!parseRegister(line, operands[0], &r) || !known(line, r, operands[0])) return;
        // dcl, dcl_pp, dcl_centroid (inputs); dcl_2d, dcl_cube, dcl_volume
        // (samplers); in ps_3_0 dcl_<semantic><n> for inputs.
        std::string usage = p.size() > 1 ? p[1] : "";
        if (r.type == "s") {
            if (usage == "2d") {
                m_samplers.insert(r.number);
            } else if (usage == "cube" || usage == "volume") {
                // The sampler still counts as declared, so its uses raise no error; the flag makes
                // kindOf refuse the program at the end.
                m_otherSamplers = true;
            } else {
                error(line, "a sampler is declared with dcl_2d, dcl_cube or dcl_volume");
                return;
            }
            m_declared.insert(keyOf(r));
            return;
        }
        // In ps_2_0 the register number itself is the texture coordinate: "dcl t3" enters 3. A v
        // register is valid but matches no kind.
        if (!m_ps3) {
            if (r.type != "t" && r.type != "v") {
                error(line, "only t and v registers are declared with dcl in ps_2_0");
                return;
            }
            if (!usage.empty() && usage != "pp" && usage != "centroid") {
                error(line, "unknown declaration 'dcl_" + usage + "'");
                return;
            }
            if (r.type == "t") {
                m_inputs.insert(r.number);
            } else {
                m_otherInputs = true;
            }
            m_declared.insert(keyOf(r));
            return;
        }
        // Not entered in the inputs or flagged, so reading the pixel position or facing does not
        // change which kind matches.
        if (r.type == "vpos" || r.type == "vface") {
            m_declared.insert(keyOf(r));
            return;
        }
        if (r.type != "v") {
            error(line, "only v registers, vPos and vFace are declared with a semantic in ps_3_0");
            return;
        }
        // Separates the semantic from its index: "texcoord2" becomes "texcoord" and "2". An empty
        // index passes and stands for 0.
        std::size_t d = 0;
        while (d < usage.size() && std::isalpha(static_cast<unsigned char>(usage[d]))) ++d;
        const std::string semantic = usage.substr(0, d);
        const std::string index = usage.substr(d);
        if (semantic.empty() || index.find_first_not_of("0123456789") != std::string::npos) {
            error(line, "an input of ps_3_0 is declared with its semantic, as dcl_texcoord0 v0");
            return;
        }
        // The semantic's index is counted, not the v register's number: "dcl_texcoord1 v0" enters
        // input 1 but declares v0. A set is used, so naming one index twice counts once.
        if (semantic == "texcoord") {
            m_inputs.insert(index.empty() ? 0 : std::atoi(index.c_str()));
        } else if (semantic == "color" || semantic == "normal" || semantic == "tangent" || semantic == "fog" ||
                   semantic == "position" || semantic == "binormal") {
            m_otherInputs = true;
        } else {
            error(line, "unknown semantic '" + semantic + "'");
            return;
        }
        m_declared.insert(keyOf(r));
    }

    // Checks the form of a constant and marks its register declared. The values themselves are
    // dropped, since the tagged code has no room for them.
    void definition(int line, const std::string& what, const std::vector<std::string>& operands) {
        const std::size_t values = what == "defb" ? 1 : 4;
        if (operands.size() != values + 1) {
            error(line, what + " takes a register and " + std::to_string(values) + " values");
            return;
        }
        Register r;
        if (!parseRegister(line, operands[0], &r) || !known(line, r, operands[0])) return;
        const std::string want = what == "def" ? "c" : what == "defi" ? "i" : "b";
        if (r.type != want) {
            error(line, what + " defines " + want + " registers");
            return;
        }
        for (std::size_t i = 1; i < operands.size(); ++i) {
            const std::string& v = operands[i];
            bool ok;
            if (what == "defb") {
                ok = lower(v) == "true" || lower(v) == "false";
            } else {
                // The number must use up the whole text: "1.0f" fails because strtod stops at the
                // f. Empty text needs its own test, as strtod would leave end on the terminator
                // and look successful.
                char* end = nullptr;
                if (what == "def") {
                    std::strtod(v.c_str(), &end);
                } else {
                    std::strtol(v.c_str(), &end, 10);
                }
                ok = !v.empty() && end && *end == '\0';
            }
            if (!ok) error(line, "bad value '" + v + "' in " + what);
        }
        // Reached even after a bad value, so that one typing error does not bring a further
        // message at each use of the register.
        m_declared.insert(keyOf(r));
    }

    // Settles the name first, then the operand count, then the operands. A line that fails one of
    // the first two returns before its slots are charged.
    void instruction(int line, const std::vector<std::string>& p, const std::vector<std::string>& operands) {
        std::string name = p[0];
        // Comparisons are part of the name (setp_gt, ifc_lt, breakc_eq).
        std::size_t first = 1;
        if ((name == "setp" || name == "ifc" || name == "breakc") && p.size() > 1) {
            static const std::set<std::string> kCompare = {"gt", "lt", "ge", "le", "eq", "ne"};
            if (!kCompare.count(p[1])) {
                error(line, "unknown comparison '" + p[1] + "'");
                return;
            }
            // Skips the comparison in the modifier loop, which would refuse it: for "setp_gt_pp"
            // only "pp" is tested there.
            first = 2;
        }
        // These are accepted after any instruction; whether a modifier suits the instruction is
        // not checked.
        static const std::set<std::string> kModifiers = {"pp", "sat", "centroid", "x2", "x4", "x8", "d2", "d4", "d8"};
        for (std::size_t i = first; i < p.size(); ++i) {
            if (!kModifiers.count(p[i])) {
                error(line, "unknown instruction '" + lowerJoin(p) + "'");
                return;
            }
        }
        const Opcode* op = nullptr;
        for (const Opcode& o : kOpcodes)
            if (name == o.name) op = &o;
        if (!op || (op->ps3 && !m_ps3)) {
            error(line, "unknown instruction '" + lowerJoin(p) + "' in " + (m_ps3 ? "ps_3_0" : "ps_2_0"));
            return;
        }
        // sincos takes two extra constant registers in ps_2_0, hence the 4 in the table; ps_3_0
        // takes only target and source.
        const int want = name == "sincos" && m_ps3 ? 2 : op->operands;
        if (static_cast<int>(operands.size()) != want) {
            error(line, name + " takes " + std::to_string(want) + " operands");
            return;
        }
        if (op->texture) {
            m_texture += op->slots;
        } else {
            m_arithmetic += op->slots;
        }
        // Flow control and texkill take only sources; the others write their
        // first operand.
        const bool writes = want > 0 && name != "texkill" && name != "if" && name != "ifc" && name != "breakc" &&
                            name != "breakp" && name != "call" && name != "callnz" && name != "label" &&
                            name != "loop" && name != "rep";
        // A bad operand skips to the next one instead of returning, so each operand of a line gets
        // its own message.
        for (std::size_t i = 0; i < operands.size(); ++i) {
            Register r;
            // A label such as l0 is no register that limitOf knows and would be refused. The
            // second operand of callnz is a condition register and is still checked.
            if (name == "label" || name == "call" || (name == "callnz" && i == 0)) continue;  // labels
            if (!parseRegister(line, operands[i], &r) || !known(line, r, operands[i])) continue;
            const std::string key = keyOf(r);
            // The target must be a temporary, an output or the predicate, and is excused from the
            // declaration test. A write to oC0 counts whatever its mask, so "mov oC0.x, r0"
            // satisfies the final check.
            if (writes && i == 0) {
                if (r.type != "r" && r.type != "oc" && r.type != "odepth" && r.type != "p") {
                    error(line, "register '" + operands[i] + "' cannot be written");
                    continue;
                }
                if (key == "oc0") m_outputWritten = true;
                continue;
            }
            // r, p and aL are absent because they exist without being declared.
            const bool needsDeclaration = r.type == "t" || r.type == "v" || r.type == "s" || r.type == "c" ||
                                          r.type == "i" || r.type == "b" || r.type == "vpos" || r.type == "vface";
            if (needsDeclaration && !m_declared.count(key))
                error(line, "register '" + trim(operands[i]) + "' is used but not declared");
            if (r.type == "oc" || r.type == "odepth") error(line, "output '" + operands[i] + "' cannot be read");
        }
    }

    // Puts back together what parts() split, for messages. The parts are already lower case, since
    // statement() lowered the mnemonic.
    static std::string lowerJoin(const std::vector<std::string>& p) {
        std::string s = p[0];
        for (std::size_t i = 1; i < p.size(); ++i) s += "_" + p[i];
        return s;
    }

    std::string m_text;
    // Set by run() from the profile line before the first statement is checked.
    bool m_ps3 = false;
    std::string m_errors;
    // Keys as keyOf makes them, for registers from dcl, def, defi and defb alike.
    std::set<std::string> m_declared;
    // Texture-coordinate numbers: of the t register in ps_2_0, of the semantic index in ps_3_0.
    std::set<int> m_inputs;
    std::set<int> m_samplers;
    // Set by inputs that are not texture coordinates, such as colours; it rules out every kind.
    bool m_otherInputs = false;
    bool m_otherSamplers = false;
    bool m_outputWritten = false;
    // Instruction slots, not lines; m_texture likewise.
    int m_arithmetic = 0;
    int m_texture = 0;
};

// The size includes the terminator, so the caller can read the buffer as a C string. The new
// buffer belongs to whoever receives it.
ID3DXBuffer* textBuffer(const std::string& text) {
    auto* b = new Buffer(static_cast<DWORD>(text.size() + 1));
    std::memcpy(b->GetBufferPointer(), text.c_str(), text.size() + 1);
    return b;
}

}  // namespace

HRESULT D3DXCreateBuffer(DWORD size, ID3DXBuffer** buffer) {
    if (!buffer) return D3DERR_INVALIDCALL;
    *buffer = new Buffer(size);
    return D3D_OK;
}

HRESULT D3DXAssembleShader(const char* data, UINT length, const D3DXMACRO* defines, ID3DXInclude* include, DWORD flags,
                           ID3DXBuffer** shader, ID3DXBuffer** errors) {
    // Both results are cleared before anything can fail, so a caller never finds an old pointer in
    // them after an error.
    if (shader) *shader = nullptr;
    if (errors) *errors = nullptr;
    auto fail = [&](const std::string& text) {
        if (errors) *errors = textBuffer(text);
        return D3DERR_INVALIDCALL;
    };
    // Counted before the arguments are looked at, so a call with bad arguments also uses up a turn
    // in the fault plan. A planned failure is returned as it is, not turned into
    // D3DERR_INVALIDCALL.
    if (const HRESULT hr = zt_platform::d3d9::countCall(zt_platform::d3d9::Call::D3DXAssembleShader); FAILED(hr)) {
        if (errors) *errors = textBuffer("(1): error: the assembler could not run\n");
        return hr;
    }
    if (!data || !shader) return fail("(1): error: no program or no place for the code\n");
    if (defines || include || flags) return fail("(1): error: defines, include handlers and flags are not supported\n");
    // Stops at length or at the first NUL, whichever comes first, and copies the text.
    Assembler assembler(std::string(data, strnlen(data, length)));
    zt_platform::d3d9::ShaderTag tag;
    if (!assembler.run(&tag)) return fail(assembler.errors());
    // readShaderTag reads these words by index: kind at 3, instruction count at 4, end at 5. The
    // order must change in both places together. A ps_2_0 converter of 12 slots gives 0xFFFF0200,
    // kComment, kTag, 0, 12, kEnd.
    const DWORD code[kCodeWords] = {tag.version, kComment, kTag, static_cast<DWORD>(tag.kind), tag.instructions, kEnd};
    auto* b = new Buffer(sizeof code);
    std::memcpy(b->GetBufferPointer(), code, sizeof code);
    *shader = b;
    return D3D_OK;
}

namespace zt_platform::d3d9 {

bool readShaderTag(const DWORD* code, ShaderTag* tag) {
    // On a false return the tag keeps whatever the caller had in it.
    if (!code || !tag) return false;
    // The tests run left to right and stop at the first mismatch. Code made of just a version and
    // an end token fails at code[1], so the words beyond it are not read. The kind is compared
    // unsigned, so a value like 0xFFFFFFFF is refused before the cast below.
    if ((code[0] != D3DPS_VERSION(2, 0) && code[0] != D3DPS_VERSION(3, 0)) || code[1] != kComment || code[2] != kTag ||
        code[3] > static_cast<DWORD>(kYuvWeaver) || code[5] != kEnd)
        return false;
    tag->version = code[0];
    tag->kind = static_cast<ShaderKind>(code[3]);
    tag->instructions = code[4];
    // The length is fixed, because tagged code holds no instructions, only their count.
    tag->words = kCodeWords;
    return true;
}

}  // namespace zt_platform::d3d9
