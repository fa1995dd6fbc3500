#include "chain/ImageHandoff.h"

#include <pthread.h>

#include <atomic>
#include <utility>

#include "chain/AuthenticationContext.h"

namespace {

// Read on the frame thread, written by the bridge's config and release;
// the atomic access keeps a stray overlap harmless.
std::shared_ptr<ImageHandoff> installedReceiver;

// Runs one job to its end and frees it; usable as a thread start routine.
void* runSaveImageJob(void* raw) {
  std::unique_ptr<SaveImageJob> job(static_cast<SaveImageJob*>(raw));
  try {
    job->bridge->deliver(*job);
  } catch (...) {
    // Nothing may leave a worker thread or cross back into the host.
  }
  return nullptr;
}

std::unique_ptr<SaveImageJob> makeJob(std::shared_ptr<ImageHandoff> receiver, int32_t kind,
                                      bool threaded) {
  auto job = std::make_unique<SaveImageJob>();
  job->bridge = std::move(receiver);
  job->imageTag = kind;
  job->detachWhenDone = threaded;
  return job;
}

}  // namespace

void setImageHandoff(std::shared_ptr<ImageHandoff> receiver) {
  std::atomic_store(&installedReceiver, std::move(receiver));
}

std::shared_ptr<ImageHandoff> currentImageHandoff() { return std::atomic_load(&installedReceiver); }

void handOffFrame(AuthenticationContext* context, int32_t kind, bool* guard) {
  if (guard != nullptr) {
    if (*guard) return;
    *guard = true;
  }
  std::shared_ptr<ImageHandoff> receiver = currentImageHandoff();
  if (!receiver) return;
  const CorvaneImageStruct& frame = context->image;
  const uint64_t size = nv21ByteCount(frame.frameWidth, frame.frameHeight);
  if (frame.frameData == nullptr || size == 0) return;

  auto job = makeJob(std::move(receiver), kind, true);
  job->image = frame;
  job->image.pixels = nullptr;  // the upright frame dies with the frame call
  job->nv21.assign(frame.frameData, frame.frameData + size);
  job->image.frameData = job->nv21.data();

  pthread_t worker;
  if (pthread_create(&worker, nullptr, runSaveImageJob, job.get()) != 0) return;  // job freed
  job.release();  // the worker owns it now
  pthread_detach(worker);
}

void handOffBestFrame(AuthenticationContext* context) {
  std::shared_ptr<ImageHandoff> receiver = currentImageHandoff();
  if (!receiver) return;
  const CorvaneImageStruct& frame = context->image;
  const uint64_t size = nv21ByteCount(frame.frameWidth, frame.frameHeight);
  // The copy was taken from a frame of other dimensions, or never taken.
  if (size == 0 || context->dest.size() != size) return;

  auto job = makeJob(std::move(receiver), ImageKind::BEST_FRAME, false);
  job->image.frameWidth = frame.frameWidth;
  job->image.frameHeight = frame.frameHeight;
  job->image.rotation = frame.rotation;
  job->nv21 = context->dest;
  job->image.frameData = job->nv21.data();
  runSaveImageJob(job.release());
}
