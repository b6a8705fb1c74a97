// The shared registries read from several threads at once: a converter manager built at load
// and the database type registry.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "typemap/QVDataConverters.h"
#include "typemap/QVDataTypeMap.h"

namespace tvx {
namespace {

TEST(DataTypeMapThreads, LookupsFromSeveralThreads) {
  InitQVDataTypeMap();
  DBTypeInfos().Add(601, "INTEGER", false, false);
  DBTypeInfos().Add(602, "VARCHAR", true, false);
  auto manager = std::make_unique<TConverterManager>();
  manager->AddFetchConverterForRange(602, -1, 65535, -1, -1, 1);
  manager->AddFetchConverterForRangeWithMethods(602, 65536, -1, -1, -1, 1, 32);

  // What one thread sees, taken before the others start.
  std::vector<const TOnDemandConverter*> expected;
  for (uint16_t s = 0; s < 40; ++s)
    for (uint16_t d = 0; d < 40; ++d) expected.push_back(manager->GetOnDemandConverter(s, d));

  std::atomic<bool> go{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      TQVMapRules rules;  // each thread its own rules, all against the one registry
      rules.AddRule("", 602, 1, 100, -1, -1, 3, -1, -1, false, "");
      for (int round = 0; round < 50; ++round) {
        size_t i = 0;
        for (uint16_t s = 0; s < 40; ++s)
          for (uint16_t d = 0; d < 40; ++d)
            if (manager->GetOnDemandConverter(s, d) != expected[i++]) ++bad;
        if (manager->GetFetchConverter(602, -1, -1, 1)->DataType != 1) ++bad;
        if (manager->GetFetchConverter(602, 70000, -1, 1)->DataType != 32) ++bad;
        const TDBTypeInfo* info = DBTypeInfos().FindTypeInfoByName(" varchar ", 600);
        if (!info || info->DBType != 602) ++bad;
        if (rules.FindRuleByDBType(602, 50, -1) == nullptr) ++bad;
        if (ConvertStatusMessages[csValueOutOfRange] != "Value is out of range: %s") ++bad;
        TConvertInfo ci;
        double v = 2.5, out = 0;
        ci.Source = &v;
        ci.Dest = &out;
        if (manager->GetOnDemandConverter(16, 18)->Converter(ci) != csSuccess || out != 2.5) ++bad;
      }
    });
  go = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
  manager.reset();
  DoneQVDataTypeMap();
}

}  // namespace
}  // namespace tvx
