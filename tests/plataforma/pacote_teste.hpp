#pragma once
// Pacotes de atualização para os testes: um "executável" (bytes com a assinatura ELF na frente)
// e o gzip dele, como o atualizador os recebe.

#include <zlib.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace brivo::plataforma::teste_pacote {

/// Bytes que começam como um ELF e se distinguem pela marca (tamanho ~ `tamanho`).
inline std::string executavel_falso(std::string_view marca, std::size_t tamanho = 4096) {
    std::string bytes("\x7f" "ELF", 4);
    while (bytes.size() < tamanho) bytes += marca;
    bytes.resize(tamanho);
    return bytes;
}

inline std::string gzip(std::string_view dados) {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string saida(deflateBound(&z, static_cast<uLong>(dados.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(dados.data()));
    z.avail_in = static_cast<uInt>(dados.size());
    z.next_out = reinterpret_cast<Bytef*>(saida.data());
    z.avail_out = static_cast<uInt>(saida.size());
    const int r = deflate(&z, Z_FINISH);
    saida.resize(z.total_out);
    deflateEnd(&z);
    if (r != Z_STREAM_END) throw std::runtime_error("deflate");
    return saida;
}

}  // namespace brivo::plataforma::teste_pacote
