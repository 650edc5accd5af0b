#pragma once

#include <QVariant>

#include <string>
#include <vector>

#include "qel/object.h"

namespace qel {

// One value of any kind that the settings and database layers hand over,
// converted on request by fixed rules per held kind. Conversions never throw:
// text that is not a number gives 0, so a caller that must tell a stored 0
// from bad text reads toStr() and converts with its own default.
class Variant : public Object {
public:
    Variant();
    Variant(const Variant& other);
    Variant(const std::vector<unsigned char>& bytes);
    Variant(int value);
    Variant(unsigned int value);
    Variant(long value);
    Variant(unsigned long value);
    Variant(long long value);
    Variant(unsigned long long value);
    Variant(char value);
    Variant(bool value);
    Variant(float value);
    Variant(double value);
    Variant(const char* text);
    Variant(const std::string& text);
    Variant(const QVariant& value);
    ~Variant() override;

    std::string toString() const override;
    std::string toStr() const override;

    virtual Variant& operator=(const Variant& other);
    virtual Variant& operator=(const std::vector<unsigned char>& bytes);
    virtual Variant& operator=(int value);
    virtual Variant& operator=(unsigned int value);
    virtual Variant& operator=(long value);
    virtual Variant& operator=(unsigned long value);
    virtual Variant& operator=(long long value);
    virtual Variant& operator=(unsigned long long value);
    virtual Variant& operator=(char value);
    virtual Variant& operator=(bool value);
    virtual Variant& operator=(float value);
    virtual Variant& operator=(double value);
    virtual Variant& operator=(const char* text);
    virtual Variant& operator=(const std::string& text);
    // Holds the local date and time of the instant (ms since the epoch).
    virtual Variant& fromDateTime(long long milliseconds);

    virtual int toInt() const;
    virtual unsigned int toUInt() const;
    virtual long toLong() const;
    virtual unsigned long toULong() const;
    virtual long long toLLong() const;
    virtual unsigned long long toULLong() const;
    virtual float toFloat() const;
    virtual double toDouble() const;
    virtual char toChar() const;
    virtual bool toBool() const;
    virtual std::vector<std::string> toStrList() const;
    // Milliseconds since the epoch.
    virtual long long toDateTime() const;
    virtual std::vector<unsigned char> toBinary() const;

    virtual Variant& operator=(const QVariant& value);
    virtual QVariant toQVariant() const;

private:
    QVariant fValue;
};

}  // namespace qel
