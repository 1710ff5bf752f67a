#pragma once
// The types of file a save can write. The values are the entries of the save
// dialog's type list, counted from 1.

#include <QString>
#include <optional>

namespace corvella {

enum class OutputType { Mp3 = 1, Wav = 2, Flac = 3 };

// Every type, in the save dialog's order.
inline constexpr OutputType kOutputTypes[] = {OutputType::Mp3, OutputType::Wav, OutputType::Flac};

// The extension of a type, with its dot: ".mp3", ".wav", ".flac".
QString OutputExtension(OutputType type);

// The type whose extension a file name ends in (any case), none for another.
std::optional<OutputType> OutputTypeOfName(const QString& fileName);

}  // namespace corvella
