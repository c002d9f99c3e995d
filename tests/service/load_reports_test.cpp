// The reports qos-load sends: every variant of each size encodes, within
// the datagram room qos-load has, decodes to what was filled, and the sizes
// are what the usage says.
#include "qos-load/load_reports.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "service_wire.h"

namespace {

TEST(LoadReports, EveryVariantEncodesAndKeepsItsShape) {
  const struct {
    qos_load::ReportSize size;
    int least_items, most_items;
    size_t least_bytes, most_bytes, mean_least, mean_most;
  } cases[] = {
      {qos_load::ReportSize::kSmall, 1, 1, 60, 120, 60, 120},
      {qos_load::ReportSize::kMedium, 1, 4, 80, 320, 150, 200},
      {qos_load::ReportSize::kLarge, 2, 6, 200, 8192, 700, 3000},
  };
  for (const auto& c : cases) {
    size_t total = 0, least = SIZE_MAX, most = 0;
    int fewest = 99, most_items = 0;
    for (int64_t index = 1000; index < 1000 + 64; ++index) {
      auto pkg = service_test::ZeroPkg();
      qos_load::FillReport(c.size, index, 3, 7, &pkg->Body.QOSRep);
      const std::vector<uint8_t> bytes = service_test::Encode(pkg.get(), QOS_REP, 1);
      ASSERT_FALSE(bytes.empty()) << static_cast<int>(c.size) << " " << index;
      std::unique_ptr<QOSCSPkg> back = service_test::Decode(bytes);
      ASSERT_TRUE(back);
      EXPECT_STREQ(back->Body.QOSRep.CltID, ("load-" + std::to_string(index)).c_str());
      EXPECT_EQ(back->Body.QOSRep.QosList[0].QosID, index);
      const int items = back->Body.QOSRep.QosNum;
      fewest = std::min(fewest, items);
      most_items = std::max(most_items, items);
      total += bytes.size();
      least = std::min(least, bytes.size());
      most = std::max(most, bytes.size());
    }
    const int size = static_cast<int>(c.size);
    EXPECT_EQ(fewest, c.least_items) << size;
    EXPECT_EQ(most_items, c.most_items) << size;
    EXPECT_GE(least, c.least_bytes) << size;
    EXPECT_LE(most, c.most_bytes) << size;
    EXPECT_GE(total / 64, c.mean_least) << size;
    EXPECT_LE(total / 64, c.mean_most) << size;
  }
}

TEST(LoadReports, SizesByName) {
  qos_load::ReportSize size = qos_load::ReportSize::kSmall;
  EXPECT_TRUE(qos_load::ParseReportSize("large", &size));
  EXPECT_EQ(size, qos_load::ReportSize::kLarge);
  EXPECT_TRUE(qos_load::ParseReportSize("medium", &size));
  EXPECT_EQ(size, qos_load::ReportSize::kMedium);
  EXPECT_FALSE(qos_load::ParseReportSize("huge", &size));
}

}  // namespace
