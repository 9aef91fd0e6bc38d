// The annotation channel's shared record as any local writer may leave it:
// the input's bytes are the whole record (no terminating NUL needed).
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "ztLib/BatchAnnotation.h"
#include "ztLib/MemMapFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string task = "zt_fuzz_annotation_" + std::to_string(getpid());
  static zt::BatchAnnotationChannel channel;
  static zt::CMemMapFile writer;
  static const bool ready = channel.create(task) && writer.Open(zt::batchAnnotationRecordName(task),
                                                                zt::kBatchAnnotationSize, false);
  if (!ready) abort();
  // Signalled through the writer's own path, then the record overwritten.
  if (zt::writeBatchAnnotation(task, 0, "") != zt::AnnotationWrite::kWritten) abort();
  auto* bytes = static_cast<unsigned char*>(writer.Lock(1000));
  if (!bytes) abort();
  std::memset(bytes, 'x', zt::kBatchAnnotationSize);
  std::memcpy(bytes, data, std::min(size, zt::kBatchAnnotationSize));
  writer.Unlock();
  zt::BatchAnnotationChannel::Record record;
  if (channel.take(record) != zt::BatchAnnotationChannel::Take::kRecord) abort();
  if (record.text.size() > zt::kBatchAnnotationTextMax) abort();
  return 0;
}
