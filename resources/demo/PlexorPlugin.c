/* The demo product's plug-in binary, shipped in both bundles. It is a valid
   VST3 module whose factory offers no classes: a host loads it, finds nothing
   to instantiate and unloads it again. */
#include <string.h>
#include <windows.h>

/* Result codes travel as long; kResultOk (0) is the only success value, and every function below
   returns one of the three enum values. */
typedef long tresult;
typedef char TUID[16];

enum
{
    kResultOk = 0,
    kNoInterface = (long) 0x80004002L,
    kInvalidArgument = (long) 0x80070057L
};

/* getFactoryInfo fills this layout for the host, so the field sizes and order must stay as they
   are. */
typedef struct
{
    char vendor[64];
    char url[256];
    char email[128];
    long flags;
} PFactoryInfo;

typedef struct PluginFactory PluginFactory;

/* The host calls through slot positions, so the entries must stay in this order; adding or
   reordering one would make it call the wrong function. */
typedef struct
{
    tresult (__stdcall* queryInterface) (PluginFactory*, const TUID, void**);
    unsigned long (__stdcall* addRef) (PluginFactory*);
    unsigned long (__stdcall* release) (PluginFactory*);
    tresult (__stdcall* getFactoryInfo) (PluginFactory*, PFactoryInfo*);
    long (__stdcall* countClasses) (PluginFactory*);
    tresult (__stdcall* getClassInfo) (PluginFactory*, long, void*);
    tresult (__stdcall* createInstance) (PluginFactory*, const char*, const char*, void**);
} PluginFactoryVtbl;

/* The table pointer is the object's only member, which is what a COM-style host reads first. */
struct PluginFactory
{
    const PluginFactoryVtbl* vtbl;
};

/* FUnknown and IPluginFactory as the module's COM-style interface ids, in the
   byte order Windows hosts use. */
static const unsigned char funknownIid[16] = { 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                               0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46 };
static const unsigned char factoryIid[16] = { 0x1C, 0x81, 0x4D, 0x7A, 0x11, 0x52, 0x1F, 0x4A,
                                              0xAE, 0xD9, 0xD2, 0xEE, 0x0B, 0x43, 0xBF, 0x9F };

/* The one factory object; GetPluginFactory sets its table pointer before handing it out. */
static PluginFactory factory;

static tresult __stdcall queryInterface (PluginFactory* self, const TUID iid, void** object)
{
    /* Both ids give back the same object, because the factory table begins with the three base
       methods. */
    if (memcmp (iid, funknownIid, 16) == 0 || memcmp (iid, factoryIid, 16) == 0)
    {
        *object = self;
        return kResultOk;
    }

    *object = NULL;
    /* The out pointer is cleared on failure, so the caller never keeps a stale value. */
    return kNoInterface;
}

static unsigned long __stdcall addRef (PluginFactory* self)
{
    (void) self;
    /* Counting is not tracked: the factory is static and never freed, so both calls just return 1. */
    return 1;
}

static unsigned long __stdcall release (PluginFactory* self)
{
    (void) self;
    return 1;
}

static tresult __stdcall getFactoryInfo (PluginFactory* self, PFactoryInfo* info)
{
    (void) self;
    /* Zeroing first leaves the URL empty and every string terminated; the copied texts fit well
       inside their fields. */
    memset (info, 0, sizeof (*info));
    strcpy (info->vendor, "Valdrune");
    strcpy (info->email, "support@valdrune.invalid");
    info->flags = 1 << 4; /* unicode */
    return kResultOk;
}

static long __stdcall countClasses (PluginFactory* self)
{
    (void) self;
    /* With zero classes, a host's loop over getClassInfo never runs. */
    return 0;
}

static tresult __stdcall getClassInfo (PluginFactory* self, long index, void* info)
{
    (void) self;
    (void) index;
    (void) info;
    /* Every index is out of range when there are no classes. */
    return kInvalidArgument;
}

static tresult __stdcall createInstance (PluginFactory* self, const char* cid, const char* iid, void** object)
{
    (void) self;
    (void) cid;
    (void) iid;
    *object = NULL;
    return kNoInterface;
}

static const PluginFactoryVtbl factoryVtbl = { queryInterface, addRef, release, getFactoryInfo,
                                               countClasses, getClassInfo, createInstance };

/* Nothing needs setting up or tearing down, so both entry points report success. */
__declspec (dllexport) BOOL InitDll (void)
{
    return TRUE;
}

__declspec (dllexport) BOOL ExitDll (void)
{
    return TRUE;
}

__declspec (dllexport) PluginFactory* GetPluginFactory (void)
{
    /* The pointer is set on every call, so the factory is complete whichever call comes first, and
       each call returns the same object. */
    factory.vtbl = &factoryVtbl;
    return &factory;
}

BOOL WINAPI DllMain (HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void) instance;
    (void) reason;
    (void) reserved;
    /* Returns TRUE for every reason, so loading never fails here. */
    return TRUE;
}
