// Which byte ranges of a coded picture an authentication code covers, and to
// which scalability nodes (by authentication id) each range belongs,
// serialised into the flat ZTCIAuthSegments record an authentication helper
// hands to its host, and rebuilt from one.
#pragma once

#include <cstdint>
#include <vector>

#include "ZTCodecInterface.h"

// The record's fixed header; the segment table (iMaxNumSegments slots of
// offset, length) and the node table (iNumNodes entries of id, count and
// iMaxNumSegments index slots) follow it, all little-endian 32-bit words.
struct ZTCIAuthSegments {
    uint32_t dwSize;
    int32_t iVersion;
    int32_t iNumSegments;
    int32_t iNumNodes;
    int32_t iMaxNumSegments;
};
static_assert(sizeof(ZTCIAuthSegments) == 20, "authentication record header is 20 bytes");

namespace zt_ci {

struct AuthSegment {
    uint32_t dwOffset = 0;
    uint32_t dwLength = 0;
};

class AuthSegmentNode {
public:
    AuthSegmentNode(int authId, int maxNumSegments) : m_iAuthId(authId), m_iMaxNumSegments(maxNumSegments) {}
    // Appends the index; answers the new count.
    int addSegment(unsigned index) {
        m_vecSegments.push_back(index);
        return ++m_iNumSegments;
    }
    // 0 for a position outside the list.
    unsigned getSegmentIndex(int position) const {
        return position >= 0 && position < m_iNumSegments ? m_vecSegments[position] : 0;
    }
    int getAuthId() const { return m_iAuthId; }
    int getNumSegments() const { return m_iNumSegments; }
    int getMaxNumSegments() const { return m_iMaxNumSegments; }

private:
    int m_iAuthId;
    int m_iNumSegments = 0;
    int m_iMaxNumSegments;
    std::vector<unsigned> m_vecSegments;
};

class AuthenticationSegments {
public:
    explicit AuthenticationSegments(int segmentationVersion);
    // Rebuilds the lists from a record. A record whose counts or maximum are
    // negative or whose tables do not fit in its dwSize is refused as a
    // whole (logged; the object stays empty), so nothing is read outside it.
    explicit AuthenticationSegments(const ZTCIAuthSegments* record);
    virtual ~AuthenticationSegments();
    AuthenticationSegments(const AuthenticationSegments&) = delete;
    AuthenticationSegments& operator=(const AuthenticationSegments&) = delete;

    bool addSegment(unsigned offset, unsigned length);
    bool addNode(int authId, int maxNumSegments);
    // False when no node has that id.
    bool addSegmentToNode(int segmentIndex, int authId);
    // Built anew on every call and owned by the object (valid until the next
    // call or destruction); null only when memory runs out.
    ZTCIAuthSegments* getCIAuthSegments();
    const AuthSegment* getSegment(int index) const;
    AuthSegmentNode* findNode(int authId);

    int getNumSegments() const { return m_iNumSegments; }
    int getNumNodes() const { return m_iNumNodes; }
    int getMaxNumSegments() const { return m_iMaxNumSegments; }
    int getSegmentationVersion() const { return m_iSegmentationVersion; }

private:
    ZTCIAuthSegments* m_pCIAuthSegments = nullptr;
    std::vector<AuthSegment> m_vecSegments;
    std::vector<AuthSegmentNode> m_vecNodes;
    int m_iNumSegments = 0;
    int m_iMaxNumSegments = 0;
    int m_iNumNodes = 0;
    int m_iSegmentationVersion = 0;
};

}  // namespace zt_ci
