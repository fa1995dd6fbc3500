#pragma once
#include <cstddef>
#include <string>

namespace VYNTRX {

struct OnnxGraph;

struct OnnxInfo;

// Checks a whole graph before any inference engine sees it: every operator
// is one this runtime knows, in the default domain; every input a node
// reads is a graph input, an initializer or the output of an earlier node,
// and of the kind the operator needs (weights that must be constants are
// constants, non-empty and shaped as the operator needs; a tensor computed
// on is not a shape's integers); each name is made once; attributes hold
// values in range; and every extent the file itself fixes (declared
// inputs, initializers, constant shapes, pads, kernels, scales) is bounded,
// in checked arithmetic. False with one line's reason in `error`; when
// true, sets what `info` records of the graph (OnnxInfo::averagesPadding).
//
// OpenCV's importer trusts all of this and crashes (or divides by zero)
// when it does not hold, so nothing reaches it unchecked.
bool checkOnnxGraph(const OnnxGraph& graph, OnnxInfo* info, std::string* error);

}  // namespace VYNTRX

namespace VYNTRX {

// Drops the nodes whose outputs neither a graph output nor a kept node
// reads (XNNPACK refuses a subgraph value that nothing consumes). Returns
// how many were dropped.
size_t pruneDeadNodes(OnnxGraph* graph);

}  // namespace VYNTRX
