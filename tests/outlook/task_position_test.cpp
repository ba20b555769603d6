#include <gtest/gtest.h>

#include <functional>

#include "routine_world.h"
#include "support/host_tasks.h"

namespace ferrymark::outlook {
namespace {

using exchange::sTask;
using ferrymark::testing::HostTask;
using ferrymark::testing::PiecesOf;

// Calls one of the four routines that read a host task out of the pieces.
using PieceRoutine =
    std::function<void(RoutineWorld&, exchange::TaskPieces&, std::int32_t, sTask&)>;

const std::pair<const char*, PieceRoutine> kPieceRoutines[] = {
    {"WriteTaskAndAppointment",
     [](RoutineWorld& w, exchange::TaskPieces& pieces, std::int32_t It, sTask& entry) {
       w.routines.WriteTaskAndAppointment(*w.NewAppointment(), *w.NewTask(), pieces, It, entry);
     }},
    {"WriteTask", [](RoutineWorld& w, exchange::TaskPieces& pieces, std::int32_t It,
                     sTask& entry) { w.routines.WriteTask(*w.NewTask(), entry, It, pieces); }},
    {"UpdateTask",
     [](RoutineWorld& w, exchange::TaskPieces& pieces, std::int32_t It, sTask& entry) {
       w.routines.UpdateTask(*w.NewAppointment(), *w.NewTask(), pieces, It, entry);
     }},
    {"UpdateAppointment",
     [](RoutineWorld& w, exchange::TaskPieces& pieces, std::int32_t It, sTask& entry) {
       w.routines.UpdateAppointment(*w.NewAppointment(), *w.NewTask(), pieces, It, entry);
     }},
};

// 2001 host tasks, each carrying its position as identity and title. A 16-bit element index
// would overflow from the 1820th task on (1820 x 18 + 8 > 32767).
exchange::TaskPieces LongTaskList() {
  std::vector<HostTask> tasks(2001);
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    tasks[i].t_ID = std::to_string(i % 30000);
    tasks[i].title = "Task " + std::to_string(i);
  }
  return PiecesOf(tasks);
}

TEST(TaskPosition, TasksFromThe1820thOnAreAddressedInWideArithmetic) {
  const exchange::TaskPieces longList = LongTaskList();
  for (const auto& [name, routine] : kPieceRoutines) {
    for (std::int32_t It : {1819, 1820, 1821, 2000}) {
      SCOPED_TRACE(std::string(name) + " at " + std::to_string(It));
      RoutineWorld world;
      exchange::TaskPieces pieces = longList;
      sTask entry;
      routine(world, pieces, It, entry);
      EXPECT_EQ(entry.t_ID, It);
      EXPECT_EQ(entry.title, "Task " + std::to_string(It));
      EXPECT_EQ(pieces[static_cast<std::size_t>(It) * 18 + 3], "-1");
    }
  }
}

TEST(TaskPosition, APositionOutsideThePiecesIsASubscriptError) {
  for (const auto& [name, routine] : kPieceRoutines) {
    SCOPED_TRACE(name);
    RoutineWorld world;
    auto pieces = PiecesOf({HostTask{}, HostTask{}});
    sTask entry;
    for (std::int32_t It : {2, -1, 2147483647}) {
      EXPECT_EQ(DescriptionOf([&] { routine(world, pieces, It, entry); }),
                "Subscript out of range");
    }
    EXPECT_EQ(entry, sTask{});
    EXPECT_TRUE(world.store.TaskItems().empty());
    EXPECT_TRUE(world.store.Appointments().empty());
  }
}

// A truncated task string runs out in the middle of the last task: the routine stops at the
// first field that is missing, with the fields before it in the record and nothing saved.
TEST(TaskPosition, ATruncatedTaskStopsAtItsFirstMissingField) {
  for (const auto& [name, routine] : kPieceRoutines) {
    SCOPED_TRACE(name);
    RoutineWorld world;
    auto pieces = PiecesOf({HostTask{}});
    pieces.resize(exchange::field::comp_Date);
    sTask entry;
    EXPECT_EQ(DescriptionOf([&] { routine(world, pieces, 0, entry); }), "Subscript out of range");
    EXPECT_EQ(entry.t_ID, 1);
    EXPECT_EQ(entry.s_Date, "3/1/2008");
    EXPECT_FALSE(entry.d_Date.empty());
    EXPECT_EQ(entry.comp_Date, "");
    EXPECT_EQ(entry.r_ID, 0);
    EXPECT_TRUE(world.store.TaskItems().empty());
    EXPECT_TRUE(world.store.Appointments().empty());
  }
}

}  // namespace
}  // namespace ferrymark::outlook
