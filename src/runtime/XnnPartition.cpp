// The partitioner: consecutive XNNPACK steps form one subgraph; every
// buffer becomes an external value with host memory of our own, in one
// arena per plan where buffers whose lifetimes do not overlap share memory.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <pthread.h>

#include "runtime/XnnProgram.h"

namespace VYNTRX {
namespace xnn {
namespace {

// Segments: runs of XNNPACK steps.
void formSegments(XnnProgram* p) {
  std::vector<Step>& steps = p->steps;
  for (size_t k = 0; k < steps.size(); ++k) {
    if (!steps[k].xnn) continue;
    if (p->segments.empty() || p->segments.back().last != k || !steps[k - 1].xnn) {
      Segment s;
      s.first = k;
      p->segments.push_back(s);
    }
    p->segments.back().last = k + 1;
    steps[k].segment = int(p->segments.size()) - 1;
  }
}

// Host memory for every external storage (a graph input only glue reads
// excepted), in one arena. Storages whose lifetimes in step order do not
// overlap share memory: a storage lives from the step that writes it to the
// last step that reads it, a graph input from before the first step (it is
// copied in before the run) and a graph output, or a storage nothing
// writes, for the whole run. Steps run in order, XNNPACK's operators
// inside a subgraph too, so a step never writes memory that a live storage
// holds. Each storage keeps kSlack elements past its end, as before.
void planHostMemory(XnnProgram* p) {
  const int n = int(p->storages.size()), end = int(p->steps.size());
  std::vector<int> from(size_t(n), end), to(size_t(n), -1);
  for (int k = 0; k < end; ++k) {
    const Step& s = p->steps[size_t(k)];
    from[size_t(s.out)] = std::min(from[size_t(s.out)], k);
    to[size_t(s.out)] = std::max(to[size_t(s.out)], k);
    for (int st : s.in) {
      from[size_t(st)] = std::min(from[size_t(st)], k);
      to[size_t(st)] = std::max(to[size_t(st)], k);
    }
  }
  for (int st = 0; st < n; ++st) {
    const Storage& s = p->storages[size_t(st)];
    if (s.input >= 0 || s.producer < 0) from[size_t(st)] = -1;
    if (s.producer < 0 && s.input < 0) to[size_t(st)] = end;
  }
  for (const XnnProgram::Output& o : p->outputs) to[size_t(o.storage)] = end;
  // Largest first, each at the lowest offset clear of every placed storage
  // live at the same time. Offsets in floats, kept to 64-byte multiples.
  std::vector<int> order;
  for (int st = 0; st < n; ++st) {
    const Storage& s = p->storages[size_t(st)];
    if (s.external && (s.input < 0 || s.readByXnn)) order.push_back(st);
  }
  auto span = [p](int st) { return (p->storages[size_t(st)].count() + kSlack + 15) / 16 * 16; };
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return span(a) > span(b); });
  std::vector<size_t> offset(size_t(n), 0);
  std::vector<int> placed;
  size_t total = 0;
  for (int st : order) {
    std::vector<std::pair<size_t, size_t>> taken;  // [begin, end) of live placed storages
    for (int q : placed)
      if (from[size_t(q)] <= to[size_t(st)] && from[size_t(st)] <= to[size_t(q)])
        taken.emplace_back(offset[size_t(q)], offset[size_t(q)] + span(q));
    std::sort(taken.begin(), taken.end());
    size_t at = 0;
    for (const auto& t : taken) {
      if (at + span(st) <= t.first) break;
      at = std::max(at, t.second);
    }
    offset[size_t(st)] = at;
    total = std::max(total, at + span(st));
    placed.push_back(st);
  }
  p->arena.assign(total, 0.f);
  for (int st : order) p->storages[size_t(st)].host = p->arena.data() + offset[size_t(st)];
}

// A storage crosses an edge when a step of another segment (or glue) reads
// it; those get host memory (a graph input only glue reads is read in
// place, XnnPlan::run).
void markExternals(XnnProgram* p) {
  for (const Step& s : p->steps)
    if (s.xnn)
      for (int st : s.in) p->storages[st].readByXnn = true;
  for (const Step& s : p->steps)
    for (int st : s.in) {
      const int prod = p->storages[st].producer;
      const int home = prod >= 0 ? p->steps[prod].segment : -1;
      if (home < 0 || s.segment != home) p->storages[st].external = true;
    }
  // A step whose result no step reads and no caller takes (a value only a
  // folded Shape looked at) still needs a buffer: XNNPACK refuses to set
  // up a node whose output has none.
  std::vector<char> read(p->storages.size(), 0);
  for (const Step& s : p->steps)
    for (int st : s.in) read[size_t(st)] = 1;
  for (const Step& s : p->steps)
    if (!read[size_t(s.out)]) p->storages[s.out].external = true;
  // Every value inside a subgraph as well: this XNNPACK gives each runtime
  // a workspace of its own for its internal values, unshared and larger
  // than the arena planned over the whole plan (the pack's face session
  // held 28 MiB more so); XNNPACK then fuses no node across such a value,
  // which the lowering's own fusing (a Relu or Clip into its producer)
  // leaves nothing much to.
  for (Storage& st : p->storages) st.external = true;
  planHostMemory(p);
}

// One segment's subgraph: its external values numbered in order of first
// use, every step's node defined, then the runtime created and bound to the
// external buffers.
class SegmentBuilder {
 public:
  SegmentBuilder(XnnProgram* p, Segment* seg) : p_(p), seg_(seg) {}

  bool build(std::string* why) {
    for (size_t k = seg_->first; k < seg_->last; ++k) {
      for (int st : p_->steps[k].in) note(st);
      note(p_->steps[k].out);
    }
    xnn_subgraph_t g = nullptr;
    if (xnn_create_subgraph(uint32_t(externals_.size()), 0, &g) != xnn_status_success)
      return *why = "cannot create a subgraph", false;
    std::unique_ptr<xnn_subgraph, decltype(&xnn_delete_subgraph)> own(g, &xnn_delete_subgraph);
    for (size_t k = seg_->first; k < seg_->last; ++k)
      if (!defineStep(g, &p_->steps[k], why)) return false;
    if (xnn_create_runtime_v2(g, p_->pool, 0, &seg_->runtime) != xnn_status_success) {
      seg_->runtime = nullptr;
      return *why = "XNNPACK cannot create the runtime", false;
    }
    std::vector<xnn_external_value> ext;
    for (size_t e = 0; e < externals_.size(); ++e)
      ext.push_back(xnn_external_value{uint32_t(e), p_->storages[externals_[e]].host});
    const xnn_status st = xnn_setup_runtime(seg_->runtime, ext.size(), ext.data());
    if (st != xnn_status_success)
      return *why = "XNNPACK cannot set up the runtime (status " + std::to_string(int(st)) + ")", false;
    return true;
  }

 private:
  void note(int st) {
    if (p_->storages[st].external && std::find(externals_.begin(), externals_.end(), st) == externals_.end())
      externals_.push_back(st);
  }

  bool define(xnn_subgraph_t g, int st, uint32_t flags) {
    const Storage& s = p_->storages[st];
    const auto at = std::find(externals_.begin(), externals_.end(), st);
    const uint32_t ext = s.external ? uint32_t(at - externals_.begin()) : XNN_INVALID_VALUE_ID;
    uint32_t id;
    if (xnn_define_tensor_value(g, xnn_datatype_fp32, s.dims.size(), s.dims.data(), nullptr, ext,
                                s.external ? flags : 0, &id) != xnn_status_success)
      return false;
    ids_[st] = id;
    return true;
  }

  bool defineStep(xnn_subgraph_t g, Step* s, std::string* why) {
    std::vector<uint32_t> ins;
    for (int st : s->in) {
      if (!ids_.count(st) && !define(g, st, XNN_VALUE_FLAG_EXTERNAL_INPUT))
        return *why = "cannot define a tensor", false;
      ins.push_back(ids_[st]);
    }
    if (!define(g, s->out, XNN_VALUE_FLAG_EXTERNAL_OUTPUT)) return *why = "cannot define a tensor", false;
    if (s->define(g, ins, ids_[s->out], s->lo, s->hi) != xnn_status_success)
      return *why = "XNNPACK refused an operator", false;
    return true;
  }

  XnnProgram* p_;
  Segment* seg_;
  std::map<int, uint32_t> ids_;  // storage -> value id
  std::vector<int> externals_;
};

}  // namespace

// The threads a pool may have: at most kMaxThreads, and only as many as
// the process can run at once now. pthreadpool waits for every worker it
// asked for and never learns that one could not be created, so the workers
// are tried first: started together (each waits on the gate until all are
// up), then released and joined; at the first that cannot start, the pool
// keeps to those that could.
int threadsToUse(int asked) {
  const int wanted = std::min(asked, kMaxThreads);
  if (wanted <= 1) return 1;
  std::mutex gate;
  std::vector<pthread_t> started;
  {
    std::lock_guard<std::mutex> closed(gate);
    for (int k = 1; k < wanted; ++k) {
      pthread_t t;
      const auto wait = [](void* g) -> void* {
        std::lock_guard<std::mutex> pass(*static_cast<std::mutex*>(g));
        return nullptr;
      };
      if (pthread_create(&t, nullptr, wait, &gate) != 0) break;
      started.push_back(t);
    }
  }
  for (pthread_t t : started) pthread_join(t, nullptr);
  return int(started.size()) + 1;  // and the calling thread
}

bool partition(XnnProgram* p, int threads, std::string* why) {
  formSegments(p);
  markExternals(p);
  threads = threadsToUse(threads);
  if (threads > 1) {
    p->pool = pthreadpool_create(size_t(threads));
    if (p->pool == nullptr) return *why = "no thread pool", false;
  }
  for (Segment& seg : p->segments)
    if (!SegmentBuilder(p, &seg).build(why)) return false;
  for (Step& s : p->steps) s.define = nullptr;
  return true;
}

}  // namespace xnn
}  // namespace VYNTRX
