// CVHttpPost: a request with a body built from form fields, raw data parts and
// files, URL-form encoded (fields only) or as a multipart form.
//
// The body is built once, on the first size or data call; fields and items
// added later do not change it. Part and file names are escaped inside their
// quotes so that outside text cannot add header lines to a part. Files are
// read at send time with the length recorded when they were added. Bodies of
// 2^31 bytes or more are refused (size -1).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/system/http/CVHttpRequestBase.h"

namespace _korva_vi {
namespace vi_map {

class CVHttpPost : public CVHttpRequestBase {
 public:
  CVHttpPost();
  ~CVHttpPost() override;

  void AddPostField(const CVString& name, const CVString& value);
  // Adds a file part (its length taken now); 0 when the file cannot be
  // opened, is 2^31 bytes or longer, or the content type holds CR, LF or
  // control characters. An item of that name is removed in every case.
  int AddPostFile(const CVString& name, const CVString& path, const CVString& contentType);
  // Adds a copy of the data; 0 for no data. An item of that name is removed
  // in every case.
  int AddPostBinData(const CVString& name, const unsigned char* data, int length);

  // Builds the field text and the part heads and sets the body length;
  // 0 when the body would reach 2^31 bytes.
  int BuildHttpBody();
  int GetBodyLength() const { return m_iBodyLength; }

  int GetSendDataSize() override;
  int GetSendData(unsigned char* buffer, int offset, int size) override;
  CVHttpRequestBase* Clone() override;

 private:
  struct Item {
    int size = 0;
    std::shared_ptr<const std::vector<unsigned char>> data;  // null for a file
    CVString path;
    CVString contentType;
  };
  // One item as it went into the body: its part head and its data.
  struct BuiltPart;
  // Builds the body and the Content-Length header once; false on refusal.
  bool Prepare();
  void RemoveItem(const CVString& name);
  // Stores item under name; false when memory ran out.
  bool Store(const CVString& name, Item item);
  void SetMultipartType();

  int m_iBodyLength = -1;
  bool m_bBodyRefused = false;
  CVMapStringToString m_fields{10};
  CVString m_strFieldText;
  std::string m_fieldBytes;
  // Data and file items by name, owned by value; the body lists them in the
  // map's hash order.
  VStringKeyMap<Item> m_items{10};
  std::vector<BuiltPart> m_built;
  std::string m_closing;
};

}  // namespace vi_map
}  // namespace _korva_vi
