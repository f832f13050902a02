// Every host framework service that the sensor library is built against.
#ifndef QV_HOST_H
#define QV_HOST_H

#include "GThread.h"
#include "MachineInfo.h"
#include "ModuleConfigure.h"
#include "QVDeviceTime.h"
#include "QVFile.h"
#include "QVLogger.h"
#include "QVMutex.h"
#include "QuelvaTime.h"
#include "StringHandler.h"
#include "VideoStreamModule.h"
#include "sy_system.h"

#endif
