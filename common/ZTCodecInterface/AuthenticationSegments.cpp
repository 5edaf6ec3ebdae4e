/*
 * Translates between a flat table of authentication segments and lists that can be added to. The
 * record constructor checks the header counts, then fills the lists through the same add methods
 * callers use; getCIAuthSegments writes them back into a newly built block. Both directions share
 * one layout: a 20-byte header, room for the maximum number of 8-byte segments, then equally long
 * node entries. Each entry holds an id, a count and room for that same maximum of segment indexes.
 */
#include "AuthenticationSegments.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ci_check.h"

namespace zt_ci {

namespace {

// A node entry has two words besides its indexes, hence maxSegments + 2. With a maximum of 3 and 2
// nodes this is 20 + 24 + 40 = 84 bytes. The 64-bit result lets getCIAuthSegments notice a total
// that the 32-bit size field cannot hold.
uint64_t recordSize(uint64_t maxSegments, uint64_t nodes) {
    return 20 + 8 * maxSegments + 4 * (maxSegments + 2) * nodes;
}

// Writes the low byte first whatever the machine's byte order, and needs no alignment: 0x01020304
// is stored as 04 03 02 01.
void put(unsigned char* at, uint32_t value) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
    at[2] = static_cast<unsigned char>(value >> 16);
    at[3] = static_cast<unsigned char>(value >> 24);
}

uint32_t get(const unsigned char* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

}  // namespace

AuthenticationSegments::AuthenticationSegments(int segmentationVersion) : m_iSegmentationVersion(segmentationVersion) {}

AuthenticationSegments::AuthenticationSegments(const ZTCIAuthSegments* record) {
    if (!check(record != nullptr, "psCIAuthSegments != NULL")) return;
    const auto* bytes = reinterpret_cast<const unsigned char*>(record);
    // The header's 20 bytes are read before the size is examined, so the caller must provide at
    // least those. A record refused below leaves both lists empty, though its segmentation version
    // has been taken over.
    const uint32_t size = get(bytes);
    m_iSegmentationVersion = static_cast<int32_t>(get(bytes + 4));
    const int32_t segments = static_cast<int32_t>(get(bytes + 8));
    const int32_t nodes = static_cast<int32_t>(get(bytes + 12));
    const int32_t maximum = static_cast<int32_t>(get(bytes + 16));
    if (!check(maximum >= 0, "m_iNumSegments<=m_iMaxNumSegments")) return;
    // Every table the counts name must lie inside the record's own size.
    if (!check(size >= 20 && segments >= 0 && nodes >= 0 && segments <= maximum &&
                   recordSize(uint64_t(maximum), uint64_t(nodes)) <= size,
               "record counts fit within dwSize"))
        return;
    m_iMaxNumSegments = maximum;
    for (int32_t i = 0; i < segments; ++i) addSegment(get(bytes + 20 + 8 * i), get(bytes + 24 + 8 * i));
    const unsigned char* node = bytes + 20 + 8 * size_t(maximum);
    for (int32_t n = 0; n < nodes; ++n, node += 4 * (size_t(maximum) + 2)) {
        const int32_t id = static_cast<int32_t>(get(node));
        // An entry has room for just the maximum number of indexes, so a larger count is cut to
        // it; a negative count adds none.
        const int32_t count = std::min<int32_t>(static_cast<int32_t>(get(node + 4)), maximum);
        // A repeated id does not make a second node: its indexes are appended to the first node
        // with that id.
        if (!findNode(id)) addNode(id, maximum);
        for (int32_t k = 0; k < count; ++k) addSegmentToNode(static_cast<int32_t>(get(node + 8 + 4 * k)), id);
    }
}

AuthenticationSegments::~AuthenticationSegments() { std::free(m_pCIAuthSegments); }

bool AuthenticationSegments::addSegment(unsigned offset, unsigned length) {
    m_vecSegments.push_back(AuthSegment{offset, length});
    // The counter must move with the list, as getSegment uses it as its bound and the record
    // header stores it.
    ++m_iNumSegments;
    return true;
}

bool AuthenticationSegments::addNode(int authId, int maxNumSegments) {
    // Does not look for an existing id. findNode answers the first match, so callers should look
    // there before adding.
    m_vecNodes.emplace_back(authId, maxNumSegments);
    ++m_iNumNodes;
    return true;
}

bool AuthenticationSegments::addSegmentToNode(int segmentIndex, int authId) {
    AuthSegmentNode* node = findNode(authId);
    if (!node) return false;
    // The index is not compared with the segment list, so a node may name a segment that is added
    // later.
    node->addSegment(static_cast<unsigned>(segmentIndex));
    return true;
}

ZTCIAuthSegments* AuthenticationSegments::getCIAuthSegments() {
    // Each call frees the block handed out before, so an earlier pointer is dead even when this
    // call returns null. The object owns the block; callers must not free it.
    std::free(m_pCIAuthSegments);
    m_pCIAuthSegments = nullptr;
    // A maximum of 0 counts as not set and becomes the number of segments.
    if (m_iMaxNumSegments == 0) m_iMaxNumSegments = m_iNumSegments;
    // A record has room for the maximum only; more segments than that, in
    // the list or at a node, raise the maximum rather than be cut or
    // written past the block.
    int maximum = std::max(m_iMaxNumSegments, m_iNumSegments);
    for (const AuthSegmentNode& node : m_vecNodes) maximum = std::max(maximum, node.getNumSegments());
    // The raised value is kept for later calls. A maximum of 2 with 3 segments and a node of 4
    // indexes becomes 4.
    m_iMaxNumSegments = maximum;
    const uint64_t size = recordSize(uint64_t(maximum), m_vecNodes.size());
    if (size > UINT32_MAX) return nullptr;
    // Zeroed memory leaves unused segment and index slots as 0.
    auto* bytes = static_cast<unsigned char*>(std::calloc(1, size));
    if (!bytes) return nullptr;
    put(bytes, static_cast<uint32_t>(size));
    put(bytes + 4, static_cast<uint32_t>(m_iSegmentationVersion));
    put(bytes + 8, static_cast<uint32_t>(m_iNumSegments));
    put(bytes + 12, static_cast<uint32_t>(m_iNumNodes));
    put(bytes + 16, static_cast<uint32_t>(maximum));
    for (size_t i = 0; i < m_vecSegments.size(); ++i) {
        put(bytes + 20 + 8 * i, m_vecSegments[i].dwOffset);
        put(bytes + 24 + 8 * i, m_vecSegments[i].dwLength);
    }
    // Nodes start behind the room for the maximum, not behind the last used segment. For a maximum
    // of 4 the first is at 20 + 32 = 52 and the next 24 bytes on, at 76.
    unsigned char* entry = bytes + 20 + 8 * size_t(maximum);
    for (const AuthSegmentNode& node : m_vecNodes) {
        put(entry, static_cast<uint32_t>(node.getAuthId()));
        put(entry + 4, static_cast<uint32_t>(node.getNumSegments()));
        for (int k = 0; k < node.getNumSegments(); ++k) put(entry + 8 + 4 * k, node.getSegmentIndex(k));
        entry += 4 * (size_t(maximum) + 2);
    }
    m_pCIAuthSegments = reinterpret_cast<ZTCIAuthSegments*>(bytes);
    return m_pCIAuthSegments;
}

const AuthSegment* AuthenticationSegments::getSegment(int index) const {
    // The pointer leads into the list's own storage, so it should not be kept across a later
    // addSegment.
    return index >= 0 && index < m_iNumSegments ? &m_vecSegments[index] : nullptr;
}

AuthSegmentNode* AuthenticationSegments::findNode(int authId) {
    for (AuthSegmentNode& node : m_vecNodes)
        if (node.getAuthId() == authId) return &node;
    return nullptr;
}

}  // namespace zt_ci
