/*
 * Carries an error text and a numeric id as a standard exception; the object owns the text, so the
 * pointer from what() is good only until the object is assigned to or destroyed.
 */
#include "GpuError.hxx"

#include <utility>

GpuError::GpuError(std::string message, int id) : std::exception(), id(id), message(std::move(message)) {}

GpuError::GpuError(const GpuError& other) : std::exception(other), id(other.id), message(other.message) {}

GpuError& GpuError::operator=(const GpuError& other)
{
    std::exception::operator=(other);
    id = other.id;
    message = other.message;
    return *this;
}

GpuError::~GpuError() = default;

const char* GpuError::what() const noexcept
{
    return message.c_str();
}

int GpuError::getId() const
{
    return id;
}
