#pragma once
// The glue between a checked parameter block and an owner's typed operations: one function per owner that
// reads the input slots, hands the outputs on and answers E_NOTIMPL for a code the owner does not take.

#include "adapter/command_owners.h"
#include "hwaccess/mgr/interface/nuvra_records.h"

namespace nuvra {

HRESULT RouteGraphManager(GraphManagerCommands& owner, unsigned code, NuvraParamBlock& p);
HRESULT RouteSettings(SettingsCommands& owner, unsigned code, NuvraParamBlock& p);
HRESULT RouteNotifier(NotifierCommands& owner, unsigned code, NuvraParamBlock& p);
HRESULT RouteMonitor(MonitorCommands& owner, unsigned code, NuvraParamBlock& p);
HRESULT RouteDecoderStatus(DecoderStatusCommands& owner, unsigned code, NuvraParamBlock& p);
HRESULT RouteTuner(TunerCommands& owner, unsigned code, NuvraParamBlock& p);
HRESULT RouteVideoWindow(VideoWindowCommands& owner, unsigned code, NuvraParamBlock& p);
HRESULT RouteGraphHelper(GraphHelperCommands& owner, unsigned code, NuvraParamBlock& p);
HRESULT RouteAudio(AudioCommands& owner, unsigned code, NuvraParamBlock& p);
HRESULT RouteSnapshot(SnapshotCommands& owner, unsigned code, NuvraParamBlock& p);
HRESULT RouteRemux(RemuxCommands& owner, unsigned code, NuvraParamBlock& p);
HRESULT RouteTranscode(TranscodeCommands& owner, unsigned code, NuvraParamBlock& p);

}  // namespace nuvra
