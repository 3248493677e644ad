// A stream buffer that takes a given number of characters, then fails every write.
#ifndef TARKEL_TESTS_FAILING_BUFFER_HPP
#define TARKEL_TESTS_FAILING_BUFFER_HPP

#include <streambuf>
#include <string>

namespace tarkel_test {

class failing_buffer : public std::streambuf {
 public:
  explicit failing_buffer(std::size_t capacity) : capacity_(capacity) {}
  const std::string& text() const { return text_; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof()) || text_.size() >= capacity_) {
      return traits_type::eof();
    }
    text_ += traits_type::to_char_type(c);
    return c;
  }

 private:
  std::size_t capacity_;
  std::string text_;
};

}  // namespace tarkel_test

#endif  // TARKEL_TESTS_FAILING_BUFFER_HPP
