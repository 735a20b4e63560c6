// The observer and receiver pair through which pop-up menus close each other.
//
// An observer keeps its receivers in the order they registered; a broadcast hands the same
// parameter to each of them. A receiver may leave the observer (or be deleted after leaving)
// while a broadcast runs: the broadcast skips receivers that are no longer registered, so it
// never calls one that has gone. UI thread only; nothing here is locked.
#pragma once

#include <algorithm>
#include <vector>

namespace DuiLib {

template <typename ReturnT, typename ParamT>
class ReceiverImplBase;

template <typename ReturnT, typename ParamT>
class ObserverImplBase {
 public:
  virtual ~ObserverImplBase() = default;
  virtual void AddReceiver(ReceiverImplBase<ReturnT, ParamT>* receiver) = 0;
  virtual void RemoveReceiver(ReceiverImplBase<ReturnT, ParamT>* receiver) = 0;
  virtual ReturnT Broadcast(ParamT param) = 0;
  virtual ReturnT BroadcastReverse(ParamT param) = 0;
  virtual ReturnT Notify(ParamT param1, ParamT param2) = 0;
};

template <typename ReturnT, typename ParamT>
class ReceiverImplBase {
 public:
  virtual ~ReceiverImplBase() = default;
  virtual void AddObserver(ObserverImplBase<ReturnT, ParamT>* observer) = 0;
  virtual void RemoveFromObservers() = 0;
  virtual ReturnT Receive(ParamT param) = 0;
  virtual ReturnT OnNotify(ParamT param1, ParamT param2, ObserverImplBase<ReturnT, ParamT>* observer) = 0;
};

template <typename ReturnT, typename ParamT>
class ReceiverImpl : public ReceiverImplBase<ReturnT, ParamT> {
 public:
  using Observer = ObserverImplBase<ReturnT, ParamT>;

  // A receiver that is deleted while still registered leaves its observers first.
  ~ReceiverImpl() override { RemoveFromObservers(); }

  void AddObserver(Observer* observer) override {
    if (observer) m_observers.push_back(observer);
  }
  void RemoveFromObservers() override {
    std::vector<Observer*> observers;
    observers.swap(m_observers);
    for (Observer* o : observers) o->RemoveReceiver(this);
  }
  ReturnT Receive(ParamT) override { return ReturnT(); }
  ReturnT OnNotify(ParamT, ParamT, Observer*) override { return ReturnT(); }

 protected:
  std::vector<Observer*> m_observers;
};

template <typename ReturnT, typename ParamT>
class ObserverImpl : public ObserverImplBase<ReturnT, ParamT> {
 public:
  using Receiver = ReceiverImplBase<ReturnT, ParamT>;

  void AddReceiver(Receiver* receiver) override {
    if (!receiver) return;
    m_receivers.push_back(receiver);
    receiver->AddObserver(this);
  }
  void RemoveReceiver(Receiver* receiver) override {
    if (!receiver) return;
    auto it = std::find(m_receivers.begin(), m_receivers.end(), receiver);
    if (it != m_receivers.end()) m_receivers.erase(it);
  }
  ReturnT Broadcast(ParamT param) override {
    const std::vector<Receiver*> snapshot = m_receivers;
    for (Receiver* r : snapshot)
      if (IsRegistered(r)) r->Receive(param);
    return ReturnT();
  }
  ReturnT BroadcastReverse(ParamT param) override {
    const std::vector<Receiver*> snapshot = m_receivers;
    for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it)
      if (IsRegistered(*it)) (*it)->Receive(param);
    return ReturnT();
  }
  ReturnT Notify(ParamT param1, ParamT param2) override {
    const std::vector<Receiver*> snapshot = m_receivers;
    for (Receiver* r : snapshot)
      if (IsRegistered(r)) r->OnNotify(param1, param2, this);
    return ReturnT();
  }

  // The receivers in the order they registered.
  const std::vector<Receiver*>& Receivers() const { return m_receivers; }
  bool IsRegistered(const Receiver* r) const {
    return std::find(m_receivers.begin(), m_receivers.end(), r) != m_receivers.end();
  }

 protected:
  std::vector<Receiver*> m_receivers;
};

}  // namespace DuiLib
