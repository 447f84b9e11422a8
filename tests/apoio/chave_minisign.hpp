#pragma once
// Um par de chaves descartável do minisign, feito na hora pelo comando do Debian (sem senha),
// para assinar pacotes de atualização nos testes. Nenhuma chave de teste fica no repositório.

#include <filesystem>
#include <string>
#include <string_view>

namespace brivo::teste {

class ChaveMinisign {
public:
    /// Cria o par em `pasta` (minisign -G -W); lança se o minisign falhar.
    explicit ChaveMinisign(std::filesystem::path pasta);

    /// O par que já está em `pasta` (chave.pub e chave.key, sem senha), como o descartável que
    /// o CMake faz para o build de testes.
    static ChaveMinisign existente(std::filesystem::path pasta);

    /// A chave pública na forma da configuração: o base64 do arquivo .pub.
    std::string publica_base64() const;

    /// O texto do .minisig de `dados`, com o comentário confiável dado; `legado` assina o
    /// arquivo em si ("Ed", minisign -l) em vez do BLAKE2b-512 dele ("ED").
    std::string assinar(std::string_view dados, std::string_view comentario_confiavel, bool legado = false) const;

private:
    struct SemGerar {};
    ChaveMinisign(std::filesystem::path pasta, SemGerar);

    std::filesystem::path pasta_;
    std::filesystem::path publica_;
    std::filesystem::path secreta_;
};

/// Base64 padrão, com preenchimento.
std::string base64(std::string_view dados);

/// Lê um arquivo inteiro (vazio se não existe).
std::string conteudo_do_arquivo(const std::filesystem::path& caminho);
void gravar_conteudo(const std::filesystem::path& caminho, std::string_view dados);

}  // namespace brivo::teste
