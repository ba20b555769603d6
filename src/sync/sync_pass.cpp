#include "ferrymark/sync/sync_pass.h"

#include <memory>
#include <string>
#include <vector>

#include "ferrymark/exchange/task_string.h"
#include "ferrymark/outlook/linked_properties.h"
#include "ferrymark/platform/error.h"
#include "ferrymark/platform/numbers.h"
#include "linked_items.h"
#include "reconcile.h"

namespace ferrymark::sync {
namespace {

constexpr const char* kNoTasksMessage = "No Corvanta Tasks Received, Exiting Sync";
constexpr const char* kSyncComplete = "Sync Complete";
constexpr float kBarWhileHostReads = 75.0f;
constexpr float kBarFull = 100.0f;

double Divide(double numerator, double denominator) {
  if (denominator == 0.0) throw Error(ErrorKind::DivisionByZero);
  return numerator / denominator;
}

class SyncPass {
 public:
  explicit SyncPass(SyncHost& host) : host_(host) {}

  void Run();

 private:
  void Start();
  void OpenFolders();
  void SplitTasks(std::string tasking);
  void HandleTask(std::int32_t It);
  void CreateItemsForUnlinkedTask(std::int32_t It);
  void Close();
  void AnimateToFull();
  void EndWithoutTasks(bool announce);
  // Shows the prompt; false when the user declined, in which case the pass has been reported.
  bool UserContinuesAfter(const std::exception& failure);
  // The saves the store refused at its commit fail their tasks as a failed save does in the
  // loop: no record of those tasks reaches the host, and each is told in its own prompt.
  bool UserContinuesAfterRefused(const outlook::SavesRefused& refused);
  void AdvanceBar(double step);
  PassContext Context();

  SyncHost& host_;
  std::shared_ptr<outlook::Folder> tasksFolder_;
  std::shared_ptr<outlook::ItemCollection> taskItems_;
  std::shared_ptr<outlook::Folder> calendarFolder_;
  std::shared_ptr<outlook::ItemCollection> calendarItems_;
  exchange::TaskPieces pieces_;
  std::int32_t taskCount_ = 0;
  double progressStep_ = 0.0;
  std::vector<exchange::sTask> records_;
};

void SyncPass::Run() {
  if (host_.OutlookLoadFailed()) return;
  Start();

  try {
    OpenFolders();
    // Taken once: a large task string costs a copy each time it is taken.
    std::string tasking = host_.Tasking();
    if (!exchange::HoldsTasks(tasking)) {
      EndWithoutTasks(true);
      return;
    }
    SplitTasks(std::move(tasking));
  } catch (const std::exception& failure) {
    // Nothing to go on with before the loop: Yes ends the pass as one without tasks does.
    if (UserContinuesAfter(failure)) EndWithoutTasks(false);
    return;
  }

  for (std::int32_t It = 0; It < taskCount_; ++It) {
    const std::size_t recordsBefore = records_.size();
    try {
      HandleTask(It);
    } catch (const std::exception& failure) {
      // A half-filled record would reach the host as the store's state: drop it, so the host
      // keeps its own data for this task and the next pass handles it again.
      records_.resize(recordsBefore);
      if (!UserContinuesAfter(failure)) return;
    }
  }

  while (true) {
    try {
      Close();
      return;
    } catch (const outlook::SavesRefused& refused) {
      if (!UserContinuesAfterRefused(refused)) return;
    } catch (const std::exception& failure) {
      if (!UserContinuesAfter(failure)) return;
    }
  }
}

void SyncPass::Start() {
  host_.RaiseStartSync();
  host_.SyncProgress().SetValue(0.0f);
  host_.SyncProgress().SetVisible(true);
  host_.lblCaption().SetVisible(false);
}

void SyncPass::OpenFolders() {
  auto session = host_.OutlookApplication().Session();
  if (!session) throw Error(ErrorKind::ObjectRequired);
  tasksFolder_ = session->GetDefaultFolder(outlook::olFolderTasks);
  taskItems_ = tasksFolder_->Items();
  calendarFolder_ = session->GetDefaultFolder(outlook::olFolderCalendar);
  calendarItems_ = calendarFolder_->Items();
}

void SyncPass::SplitTasks(std::string tasking) {
  host_.SetPassText(std::move(tasking));
  pieces_ = exchange::SplitTaskString(host_.PassText());
  taskCount_ = exchange::TaskCount(pieces_, host_.FieldsPerTask());
  progressStep_ = Divide(50.0, taskCount_);
  records_.clear();
  // At most one record a task; growing one at a time moved every record again and again.
  records_.reserve(static_cast<std::size_t>(taskCount_));
}

PassContext SyncPass::Context() {
  return PassContext{host_.OutlookApplication(),
                     host_.Factory(),
                     host_.Routines(),
                     *calendarItems_,
                     pieces_,
                     records_};
}

void SyncPass::HandleTask(std::int32_t It) {
  AdvanceBar(progressStep_);
  const double key = LeadingNumber(exchange::FieldOf(pieces_, It, exchange::field::t_ID));
  PassContext pass = Context();

  auto linkedTask = FindLinkedTaskItem(*taskItems_, key, host_.Factory());
  if (linkedTask.wrapper) {
    ReconcileLinkedTaskItem(pass, It, *linkedTask.wrapper, *linkedTask.cvTaskId);
    return;
  }
  auto newTask = NewTaskItem(pass.application, host_.Factory());
  auto linkedAppointment = FindLinkedAppointment(*calendarItems_, key, host_.Factory());
  if (linkedAppointment.wrapper) {
    ReconcileLinkedAppointment(pass, It, *linkedAppointment.wrapper, *newTask);
    return;
  }
  CreateItemsForUnlinkedTask(It);
}

void SyncPass::CreateItemsForUnlinkedTask(std::int32_t It) {
  auto& application = host_.OutlookApplication();
  auto appt = NewAppointment(application, host_.Factory());
  auto tsk = NewTaskItem(application, host_.Factory());
  exchange::sTask& entry = records_.emplace_back();

  const auto& routines = host_.Routines();
  const auto due = routines.locale().Parse(exchange::FieldOf(pieces_, It, exchange::field::d_Date));
  if (due && !outlook::IsNoneDate(*due)) {
    routines.WriteTaskAndAppointment(*appt, *tsk, pieces_, It, entry);
  } else {
    routines.WriteTask(*tsk, entry, It, pieces_);
  }
}

void SyncPass::Close() {
  taskItems_.reset();
  tasksFolder_.reset();
  calendarItems_.reset();
  calendarFolder_.reset();
  // The host hears RanOnce only once the store holds every save of the pass: a failure here is
  // the pass's, and leaves the host's task string as it gave it.
  if (const auto session = host_.OutlookApplication().Session()) session->CommitSaves();

  host_.StoreResultString(exchange::JoinResultString(records_));
  host_.SyncProgress().SetValue(kBarWhileHostReads);
  host_.Ran();
  AnimateToFull();

  host_.cmdSync().SetEnabled(false);
  host_.SyncProgress().SetVisible(false);
  host_.lblCaption().SetCaption(kSyncComplete);
  host_.lblCaption().SetVisible(true);
}

// The bar climbs from 75 to 100 by half a percent over the records.
void SyncPass::AnimateToFull() {
  ProgressBar& bar = host_.SyncProgress();
  if (records_.empty()) {
    bar.SetValue(kBarFull);
    return;
  }
  const double count = static_cast<double>(records_.size());
  const double step = Divide(50.0, count * 100.0);
  for (double i = 0; i < count * 100.0 + 1.0; ++i) {
    const double next = static_cast<double>(bar.Value()) + step;
    if (next > kBarFull) {
      bar.SetValue(kBarFull);
      break;
    }
    bar.SetValue(static_cast<float>(next));
  }
  // With very many records the step falls below the bar's float resolution and the climb
  // stalls; the bar still ends full.
  bar.SetValue(kBarFull);
}

void SyncPass::AdvanceBar(double step) {
  ProgressBar& bar = host_.SyncProgress();
  bar.SetValue(static_cast<float>(static_cast<double>(bar.Value()) + step));
}

void SyncPass::EndWithoutTasks(bool announce) {
  host_.SyncProgress().SetVisible(false);
  host_.cmdSync().SetEnabled(false);
  host_.lblCaption().SetCaption(kSyncComplete);
  host_.lblCaption().SetVisible(true);
  if (announce) host_.ShowOk(kNoTasksMessage);
  host_.Ran();
}

bool SyncPass::UserContinuesAfter(const std::exception& failure) {
  if (host_.AskYesNo(SyncErrorPrompt(failure.what()))) return true;
  host_.ReportError("");
  return false;
}

bool SyncPass::UserContinuesAfterRefused(const outlook::SavesRefused& refused) {
  for (const auto& refusal : refused.Refusals()) {
    if (!refusal.task) continue;
    std::erase_if(records_, [&](const exchange::sTask& record) {
      return static_cast<std::int64_t>(record.t_ID) == *refusal.task;
    });
  }
  for (const auto& refusal : refused.Refusals()) {
    if (!UserContinuesAfter(Error(refusal.description))) return false;
  }
  return true;
}

}  // namespace

std::string SyncErrorPrompt(const std::string& description) {
  return "Error occurred During Sync \r\nMessage: " + description + "\r\nDo you want to continue?";
}

void RunSyncPass(SyncHost& host) {
  SyncPass(host).Run();
}

}  // namespace ferrymark::sync
