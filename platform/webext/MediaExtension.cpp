// The web-process extension that lets <audio> and <video> play entries of the
// site package. WebKit's media player hands the element's URL to GStreamer,
// which looks for a source element by the URL's scheme; this extension
// registers one for the app's schemes, "velmorasrc", a seekable byte source
// that reads the package file itself (PackageMedia.h).
//
// The UI process passes everything with the initialization user data, a
// dictionary (a{sv}):
//   "schemes"   as  the schemes to serve ("vel")
//   "package"   s   the file that holds the package
//   "offset"    t   where the package starts in it
//   "size"      t   its length
//   "password"  s   the package password (it reaches this process only here)
// A missing or malformed value leaves media of the package unplayable; pages
// are not affected.
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <gst/base/gstbasesrc.h>
#include <gst/gst.h>
#include <webkit2/webkit-web-extension.h>

#include "webext/PackageMedia.h"

namespace {

using velmora::webext::IMediaSource;
using velmora::webext::TEntryReader;
using velmora::webext::TFolderMedia;
using velmora::webext::TPackageMedia;

// What the extension keeps for the life of the web process.
struct TMediaState {
  std::vector<std::string> Schemes;
  // The protocol list GStreamer asks the element type for, NULL-terminated.
  std::vector<const gchar *> Protocols;
  std::unique_ptr<IMediaSource> Package;
  std::string OpenError; // why the package could not be opened
};

TMediaState &State() {
  static TMediaState state;
  return state;
}

// ---------------------------------------------------------------------------
// The source element

struct TVelmoraSrc {
  GstBaseSrc Parent;
  gchar *Uri;
  // Made in start(), released in stop(); placement-constructed in init().
  std::unique_ptr<TEntryReader> Reader;
};

struct TVelmoraSrcClass {
  GstBaseSrcClass ParentClass;
};

GType VelmoraSrcGetType();
void VelmoraSrcUriHandlerInit(gpointer iface, gpointer data);

#define VELMORA_SRC(obj) (reinterpret_cast<TVelmoraSrc *>(obj))

// GLib's type macro casts its functions in the C way.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
G_DEFINE_TYPE_WITH_CODE(TVelmoraSrc, velmora_src, GST_TYPE_BASE_SRC,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_URI_HANDLER, VelmoraSrcUriHandlerInit))
#pragma GCC diagnostic pop

GType VelmoraSrcGetType() {
  return velmora_src_get_type();
}

enum { PropZero, PropLocation };

GstStaticPadTemplate SrcTemplate = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

void velmora_src_init(TVelmoraSrc *self) {
  std::construct_at(&self->Reader);
  self->Uri = nullptr;
  gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_BYTES);
  gst_base_src_set_blocksize(GST_BASE_SRC(self), 64 * 1024);
}

void VelmoraSrcFinalize(GObject *object) {
  TVelmoraSrc *self = VELMORA_SRC(object);
  std::destroy_at(&self->Reader);
  g_free(self->Uri);
  G_OBJECT_CLASS(velmora_src_parent_class)->finalize(object);
}

bool IsOwnScheme(const gchar *uri) {
  g_autofree gchar *scheme = uri != nullptr ? g_uri_parse_scheme(uri) : nullptr;
  if (scheme == nullptr) {
    return false;
  }
  for (const std::string &own : State().Schemes) {
    if (g_ascii_strcasecmp(own.c_str(), scheme) == 0) {
      return true;
    }
  }
  return false;
}

gboolean SetUri(TVelmoraSrc *self, const gchar *uri, GError **error) {
  GstState current = GST_STATE_NULL;
  GST_OBJECT_LOCK(self);
  current = GST_STATE(self);
  GST_OBJECT_UNLOCK(self);
  if (current != GST_STATE_READY && current != GST_STATE_NULL) {
    g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_STATE, "The location cannot change while playing");
    return FALSE;
  }
  if (uri != nullptr && !IsOwnScheme(uri)) {
    g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_UNSUPPORTED_PROTOCOL, "Not a URL of the package: %s", uri);
    return FALSE;
  }
  GST_OBJECT_LOCK(self);
  g_free(self->Uri);
  self->Uri = g_strdup(uri);
  GST_OBJECT_UNLOCK(self);
  return TRUE;
}

void VelmoraSrcSetProperty(GObject *object, guint id, const GValue *value, GParamSpec *spec) {
  if (id == PropLocation) {
    SetUri(VELMORA_SRC(object), g_value_get_string(value), nullptr);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

void VelmoraSrcGetProperty(GObject *object, guint id, GValue *value, GParamSpec *spec) {
  if (id == PropLocation) {
    TVelmoraSrc *self = VELMORA_SRC(object);
    GST_OBJECT_LOCK(self);
    g_value_set_string(value, self->Uri);
    GST_OBJECT_UNLOCK(self);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

// Every virtual function below is a GStreamer callback: one catch-all each,
// which turns a failure into an element error on the bus, where the media
// element reports it to the page.
gboolean VelmoraSrcStart(GstBaseSrc *base) {
  TVelmoraSrc *self = VELMORA_SRC(base);
  try {
    GST_OBJECT_LOCK(self);
    const std::string uri = self->Uri != nullptr ? self->Uri : "";
    GST_OBJECT_UNLOCK(self);
    TMediaState &state = State();
    if (!state.Package) {
      GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("The package cannot be read"), ("%s", state.OpenError.c_str()));
      return FALSE;
    }
    const std::size_t colon = uri.find(':');
    self->Reader = state.Package->Open(colon == std::string::npos ? uri : uri.substr(colon + 1));
    if (!self->Reader) {
      GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("Not in the package: %s", uri.c_str()), (nullptr));
      return FALSE;
    }
    return TRUE;
  } catch (const std::exception &e) {
    GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("%s", e.what()), (nullptr));
  } catch (...) {
    GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("The entry cannot be read"), (nullptr));
  }
  return FALSE;
}

gboolean VelmoraSrcStop(GstBaseSrc *base) {
  VELMORA_SRC(base)->Reader.reset();
  return TRUE;
}

gboolean VelmoraSrcGetSize(GstBaseSrc *base, guint64 *size) {
  const TVelmoraSrc *self = VELMORA_SRC(base);
  if (!self->Reader) {
    return FALSE;
  }
  *size = self->Reader->Size();
  return TRUE;
}

gboolean VelmoraSrcIsSeekable(GstBaseSrc *) {
  return TRUE;
}

GstFlowReturn VelmoraSrcFill(GstBaseSrc *base, guint64 offset, guint length, GstBuffer *buffer) {
  TVelmoraSrc *self = VELMORA_SRC(base);
  if (!self->Reader) {
    return GST_FLOW_ERROR;
  }
  if (offset >= self->Reader->Size()) {
    return GST_FLOW_EOS;
  }
  GstMapInfo map;
  if (gst_buffer_map(buffer, &map, GST_MAP_WRITE) == FALSE) {
    GST_ELEMENT_ERROR(self, RESOURCE, READ, ("Cannot map a buffer"), (nullptr));
    return GST_FLOW_ERROR;
  }
  GstFlowReturn result = GST_FLOW_OK;
  std::size_t done = 0;
  try {
    done = self->Reader->ReadAt(offset,
                                std::span(reinterpret_cast<std::byte *>(map.data), std::min<gsize>(length, map.size)));
  } catch (const std::exception &e) {
    GST_ELEMENT_ERROR(self, RESOURCE, READ, ("%s", e.what()), (nullptr));
    result = GST_FLOW_ERROR;
  } catch (...) {
    GST_ELEMENT_ERROR(self, RESOURCE, READ, ("The entry cannot be read"), (nullptr));
    result = GST_FLOW_ERROR;
  }
  gst_buffer_unmap(buffer, &map);
  if (result != GST_FLOW_OK) {
    return result;
  }
  if (done == 0) {
    return GST_FLOW_EOS;
  }
  gst_buffer_set_size(buffer, static_cast<gssize>(done));
  GST_BUFFER_OFFSET(buffer) = offset;
  GST_BUFFER_OFFSET_END(buffer) = offset + done;
  return GST_FLOW_OK;
}

void velmora_src_class_init(TVelmoraSrcClass *klass) {
  GObjectClass *objectClass = G_OBJECT_CLASS(klass);
  objectClass->finalize = VelmoraSrcFinalize;
  objectClass->set_property = VelmoraSrcSetProperty;
  objectClass->get_property = VelmoraSrcGetProperty;
  g_object_class_install_property(
      objectClass, PropLocation,
      g_param_spec_string("location", "Location", "URL of a packaged file", nullptr,
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));

  GstElementClass *elementClass = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_static_pad_template(elementClass, &SrcTemplate);
  gst_element_class_set_static_metadata(elementClass, "Site package source", "Source/File",
                                        "Reads files of the app's site package", "Velmora");

  GstBaseSrcClass *baseClass = GST_BASE_SRC_CLASS(klass);
  baseClass->start = VelmoraSrcStart;
  baseClass->stop = VelmoraSrcStop;
  baseClass->get_size = VelmoraSrcGetSize;
  baseClass->is_seekable = VelmoraSrcIsSeekable;
  baseClass->fill = VelmoraSrcFill;
}

GstURIType UriGetType(GType) {
  return GST_URI_SRC;
}

const gchar *const *UriGetProtocols(GType) {
  return State().Protocols.data();
}

gchar *UriGetUri(GstURIHandler *handler) {
  TVelmoraSrc *self = VELMORA_SRC(handler);
  GST_OBJECT_LOCK(self);
  gchar *uri = g_strdup(self->Uri);
  GST_OBJECT_UNLOCK(self);
  return uri;
}

gboolean UriSetUri(GstURIHandler *handler, const gchar *uri, GError **error) {
  return SetUri(VELMORA_SRC(handler), uri, error);
}

void VelmoraSrcUriHandlerInit(gpointer iface, gpointer) {
  auto *handler = static_cast<GstURIHandlerInterface *>(iface);
  handler->get_type = UriGetType;
  handler->get_protocols = UriGetProtocols;
  handler->get_uri = UriGetUri;
  handler->set_uri = UriSetUri;
}

// ---------------------------------------------------------------------------

void ReadUserData(GVariant *data, TMediaState &state) {
  if (data == nullptr || !g_variant_is_of_type(data, G_VARIANT_TYPE_VARDICT)) {
    state.OpenError = "no package was named";
    return;
  }
  g_autoptr(GVariantDict) dict = g_variant_dict_new(data);
  g_autofree const gchar **schemes = nullptr;
  const gchar *path = nullptr;
  const gchar *password = nullptr;
  guint64 offset = 0;
  guint64 size = 0;
  const gchar *folder = nullptr;
  const gchar *root = nullptr;
  if (g_variant_dict_lookup(dict, "schemes", "^a&s", &schemes) == FALSE) {
    state.OpenError = "the package was not named in full";
    return;
  }
  // Development mode: the author's folder, read with the build's rules.
  if (g_variant_dict_lookup(dict, "folder", "&s", &folder) != FALSE) {
    g_autofree const gchar **patterns = nullptr;
    gboolean includeHidden = FALSE;
    if (g_variant_dict_lookup(dict, "root", "&s", &root) == FALSE ||
        g_variant_dict_lookup(dict, "exclude", "^a&s", &patterns) == FALSE ||
        g_variant_dict_lookup(dict, "include-hidden", "b", &includeHidden) == FALSE) {
      state.OpenError = "the site folder was not named in full";
      return;
    }
    velmora::TSiteExclusions exclusions;
    exclusions.IncludeHidden = includeHidden != FALSE;
    for (const gchar **pattern = patterns; *pattern != nullptr; ++pattern) {
      exclusions.Patterns.emplace_back(*pattern);
    }
    for (const gchar **scheme = schemes; *scheme != nullptr; ++scheme) {
      state.Schemes.emplace_back(*scheme);
    }
    state.Package = std::make_unique<TFolderMedia>(folder, root, std::move(exclusions));
    return;
  }
  if (g_variant_dict_lookup(dict, "package", "&s", &path) == FALSE ||
      g_variant_dict_lookup(dict, "offset", "t", &offset) == FALSE ||
      g_variant_dict_lookup(dict, "size", "t", &size) == FALSE ||
      g_variant_dict_lookup(dict, "password", "&s", &password) == FALSE) {
    state.OpenError = "the package was not named in full";
    return;
  }
  for (const gchar **scheme = schemes; *scheme != nullptr; ++scheme) {
    state.Schemes.emplace_back(*scheme);
  }
  state.Package = std::make_unique<TPackageMedia>(path, offset, size, password);
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension *,
                                                                               const GVariant *userData) {
  try {
    TMediaState &state = State();
    try {
      ReadUserData(const_cast<GVariant *>(userData), state);
    } catch (const std::exception &e) {
      state.OpenError = e.what();
    }
    if (state.Schemes.empty()) {
      return;
    }
    for (const std::string &scheme : state.Schemes) {
      state.Protocols.push_back(scheme.c_str());
    }
    state.Protocols.push_back(nullptr);
    // WebKit starts GStreamer itself on first use; starting it here first
    // is the same call, and later calls find it started.
    g_autoptr(GError) error = nullptr;
    if (gst_init_check(nullptr, nullptr, &error) == FALSE) {
      g_warning("velmora media: GStreamer did not start: %s", error != nullptr ? error->message : "");
      return;
    }
    // Above every other source: the scheme is the app's own.
    gst_element_register(nullptr, "velmorasrc", GST_RANK_PRIMARY + 100, VelmoraSrcGetType());
  } catch (...) {
    g_warning("velmora media: the packaged media source could not be set up");
  }
}
