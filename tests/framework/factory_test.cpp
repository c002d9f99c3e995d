// The component factory: CreateComponent, services by id, return-service and
// the records of what the factory was told.
#include <string.h>

#include "morfab_fixture.h"
#include "os/os.h"

namespace morfab_test {
namespace {

// A component that is not the stand-in's, to offer back.
class ForeignComponent final : public varno::IComponent {
 public:
  // The number only has to differ from the ids the factory serves. It is not what the factory
  // records for this object: RecordsReturnServiceWithItsAnswer expects -1 there.
  int32_t GetComponentID() override { return 4242; }
  int IsAlive() override { return 1; }
  // Does nothing because the tests keep these objects on the stack, where deleting them would be
  // an error.
  void Release(int) override {}
  int GetAutoFree() override { return 0; }
  void SetAutoFree(int) override {}
  void Reserved5() override {}
  void Reserved6() override {}
  void Reserved7() override {}
};

// Copies the matching records in the order they were made, so an index into the result counts
// within one kind. Calls made later do not appear in it.
std::vector<MorfabRecord> RecordsOfKind(int32_t kind) {
  std::vector<MorfabRecord> found;
  for (const MorfabRecord& record : Loaded().Records()) {
    if (record.kind == kind) found.push_back(record);
  }
  return found;
}

// The factory and its records outlive a single test, so SetUp clears the records and each test
// counts from zero.
class FactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp keeps the test body from running, so no test calls through an entry
    // point that was not found. The clearing below comes last because it already uses one of them.
    ASSERT_NE(Loaded().module, nullptr) << "Morfab not found beside the test program";
    ASSERT_NE(Loaded().create, nullptr);
    ASSERT_NE(Loaded().get_records, nullptr);
    ASSERT_NE(Loaded().clear_records, nullptr);
    ASSERT_NE(Loaded().get_stats, nullptr);
    Loaded().clear_records();
  }
  SettingsFile settings_{""};
};

TEST_F(FactoryTest, FoundLoadedByItsWindowsName) {
  // The loaded-factory look-up of the module asks for "Morfab.dll"; on Linux
  // the SONAME makes libMorfab.so answer to it.
  EXPECT_EQ(os_module_find_loaded("Morfab.dll"), Loaded().module);
}

TEST_F(FactoryTest, CreateComponentAnswersOnlyTheFactoryId) {
  varno::IComponent* factory = Loaded().create(361, 0);
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(Loaded().create(361, 77), factory);  // one process-wide object
  EXPECT_EQ(factory->GetComponentID(), 361);
  EXPECT_EQ(factory->IsAlive(), 1);
  // 66, 132 and 991 are in this list on purpose: the factory serves them through GetService, but
  // the entry point itself must not.
  for (int32_t id : {0, 1, 66, 132, 991, 1389, -361}) {
    EXPECT_EQ(Loaded().create(id, 0), nullptr) << id;
  }
  // A release of either force leaves the factory usable.
  factory->Release(0);
  factory->Release(1);
  factory->SetAutoFree(1);
  EXPECT_EQ(factory->GetAutoFree(), 1);
  // The object is shared by the whole process, so a flag left at 1 would be seen by the tests that
  // follow.
  factory->SetAutoFree(0);
  EXPECT_EQ(Loaded().Factory()->GetService(361, ""), factory);
}

TEST_F(FactoryTest, ServicesByIdAnswerTheirIdAndGoBack) {
  varno::IComponentFactory* factory = Loaded().Factory();
  // The count covers the whole process, so the checks compare with this starting value instead of
  // zero.
  const int32_t before = Loaded().Stats().services_live;
  for (int32_t id : {132, 66, 991}) {
    SCOPED_TRACE(id);
    varno::IComponent* first = factory->GetService(id, "reg");
    varno::IComponent* second = factory->GetService(id, "reg");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);  // one object per request
    EXPECT_EQ(first->GetComponentID(), id);
    EXPECT_EQ(first->IsAlive(), 1);
    first->SetAutoFree(1);
    EXPECT_EQ(first->GetAutoFree(), 1);
    EXPECT_EQ(second->GetAutoFree(), 0);
    first->Release(0);  // no effect: the factory still owns it
    // Both objects still count although one was released: only ReturnService lowers the number.
    EXPECT_EQ(Loaded().Stats().services_live, before + 2);
    EXPECT_NE(factory->ReturnService(first), 0);
    EXPECT_NE(factory->ReturnService(second), 0);
    EXPECT_EQ(factory->ReturnService(second), 0);  // already given back
    // The two accepted returns take the count from before + 2 back to before. The refused third
    // one must not lower it again.
    EXPECT_EQ(Loaded().Stats().services_live, before);
  }
  EXPECT_NE(factory->ReturnService(factory), 0);  // the factory service itself
  ForeignComponent foreign;
  EXPECT_EQ(factory->ReturnService(&foreign), 0);
  EXPECT_EQ(factory->ReturnService(nullptr), 0);
}

TEST_F(FactoryTest, UnknownAndMissingIdsGiveNull) {
  varno::IComponentFactory* factory = Loaded().Factory();
  // 65 and 133 lie right beside the served ids 66 and 132, so a range check in place of an exact
  // match would show.
  for (int32_t id : {0, 1, 65, 133, 1389, -1}) {
    EXPECT_EQ(factory->GetService(id, ""), nullptr) << id;
  }
  // The factory already exists at this point, so the list has to be read when a service is asked
  // for. The blank after the comma must not hide 991.
  settings_.Rewrite("[Factory]\nMissingServices=66, 991\n");
  EXPECT_EQ(factory->GetService(66, ""), nullptr);
  EXPECT_EQ(factory->GetService(991, ""), nullptr);
  // 132 is not in the list and must still be served, so the setting withholds single ids and not
  // the whole factory.
  ServiceHolder thread(132);
  EXPECT_NE(thread.get(), nullptr);
}

TEST_F(FactoryTest, RecordsTheCallsInOrder) {
  varno::IComponentFactory* factory = Loaded().Factory();
  ForeignComponent instance;
  // Only its address matters, as a value to find again in the record.
  int module_marker = 0;
  varno::IComponent* service = factory->GetService(361, "C:\\game\\Varno.ini");
  ASSERT_EQ(service, factory);
  // The ASSERT above has shown that this pointer is the factory, which is what makes the downcast
  // valid.
  auto* factory_service = static_cast<varno::IComponentFactory*>(service);
  factory_service->RegisterInstance(1389, &instance);
  factory_service->ModuleEmptied(&module_marker);
  factory_service->ModuleEmptied(nullptr);
  // A request that gets null is recorded too, with pointer and result 0, which makes this the
  // fifth record.
  EXPECT_EQ(factory->GetService(7, nullptr), nullptr);

  std::vector<MorfabRecord> records = Loaded().Records();
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0].kind, MORFAB_RECORD_GET_SERVICE);
  EXPECT_EQ(records[0].id, 361);
  EXPECT_EQ(records[0].pointer, reinterpret_cast<uintptr_t>(factory));
  EXPECT_STREQ(records[0].text, "C:\\game\\Varno.ini");
  EXPECT_EQ(records[1].kind, MORFAB_RECORD_REGISTER_INSTANCE);
  EXPECT_EQ(records[1].id, 1389);
  EXPECT_EQ(records[1].pointer, reinterpret_cast<uintptr_t>(&instance));
  EXPECT_EQ(records[2].kind, MORFAB_RECORD_MODULE_EMPTIED);
  EXPECT_EQ(records[2].pointer, reinterpret_cast<uintptr_t>(&module_marker));
  EXPECT_EQ(records[3].kind, MORFAB_RECORD_MODULE_EMPTIED);
  EXPECT_EQ(records[3].pointer, 0u);
  EXPECT_EQ(records[4].kind, MORFAB_RECORD_GET_SERVICE);
  EXPECT_EQ(records[4].id, 7);
  EXPECT_EQ(records[4].pointer, 0u);
  EXPECT_EQ(records[4].result, 0);

  // A short capacity copies the oldest records and still answers the count.
  MorfabRecord two[2];
  memset(two, 0, sizeof two);
  // The answer is the number of records held, not the number copied: 5 here, with only two
  // written. A caller must not take it as the count of filled entries.
  EXPECT_EQ(Loaded().get_records(two, 2), 5u);
  EXPECT_EQ(two[1].kind, MORFAB_RECORD_REGISTER_INSTANCE);
  Loaded().clear_records();
  EXPECT_EQ(Loaded().get_records(nullptr, 0), 0u);
}

TEST_F(FactoryTest, RecordsReturnServiceWithItsAnswer) {
  varno::IComponentFactory* factory = Loaded().Factory();
  ServiceHolder registry(991);
  ASSERT_NE(registry.get(), nullptr);
  // Kept for comparison as a number only; the object is not used once it has been given back.
  varno::IComponent* pointer = registry.get();
  EXPECT_EQ(registry.GiveBack(), 1);
  ForeignComponent foreign;
  EXPECT_EQ(factory->ReturnService(&foreign), 0);
  // The holder's GetService call left a record as well, so the returns are picked out by kind
  // before they are indexed.
  std::vector<MorfabRecord> returns = RecordsOfKind(MORFAB_RECORD_RETURN_SERVICE);
  ASSERT_EQ(returns.size(), 2u);
  EXPECT_EQ(returns[0].id, 991);
  EXPECT_EQ(returns[0].pointer, reinterpret_cast<uintptr_t>(pointer));
  EXPECT_EQ(returns[0].result, 1);
  EXPECT_EQ(returns[1].id, -1);
  EXPECT_EQ(returns[1].result, 0);
}

TEST_F(FactoryTest, LongRegistryPathIsCutInTheRecord) {
  std::string path(400, 'p');
  ServiceHolder registry(991, path.c_str());
  std::vector<MorfabRecord> gets = RecordsOfKind(MORFAB_RECORD_GET_SERVICE);
  ASSERT_EQ(gets.size(), 1u);
  // Of 400 characters 259 stay, which with the closing zero fill 260 bytes. The zero must be there
  // after a cut, or strlen would run on.
  EXPECT_EQ(strlen(gets[0].text), 259u);
}

}  // namespace
}  // namespace morfab_test
