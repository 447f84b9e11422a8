#pragma once
// A troca do executável pela versão nova, no lugar: um arquivo temporário na mesma pasta
// (reservado antes do download, o que também prova que a pasta aceita escrita), o pacote gzip
// descomprimido nele, fsync, modo 0755 e rename atômico por cima do executável. Quem lê o
// executável durante a troca vê o arquivo velho ou o novo, nunca uma mistura; em qualquer
// falha o executável fica como estava e o temporário some. Nada do pacote é executado.

#include "nucleo/resultado.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace brivo::plataforma {

/// O executável descomprimido nunca chega perto disto; o limite barra uma bomba de gzip.
inline constexpr std::uint64_t limite_executavel = 1024ull * 1024 * 1024;

enum class ErroInstalacao {
    pasta_sem_permissao,  // a pasta do executável não aceita arquivos deste usuário
    destino_invalido,     // o executável não é um arquivo comum
    descompressao,        // o pacote não é gzip, está cortado ou passa do limite
    nao_executavel,       // o conteúdo não é um executável ELF
    escrita,              // o disco recusou (cheio, E/S) o temporário, o fsync ou o rename
};

struct FalhaInstalacao {
    ErroInstalacao tipo;
    std::string detalhe;  // a operação e o errno, para o log
};

/// O temporário reservado na pasta do executável. Destruído sem ter instalado, apaga o
/// temporário. Bloqueia (disco): roda no pool de bloqueio.
class InstalacaoPreparada {
public:
    /// Reserva o temporário ao lado de `executavel`; falha já aqui quando a pasta não aceita
    /// escrita (uma instalação do sistema), antes de qualquer download.
    static nucleo::Resultado<InstalacaoPreparada, FalhaInstalacao> preparar(const std::filesystem::path& executavel);

    InstalacaoPreparada(InstalacaoPreparada&& outra) noexcept;
    InstalacaoPreparada& operator=(InstalacaoPreparada&&) = delete;
    InstalacaoPreparada(const InstalacaoPreparada&) = delete;
    ~InstalacaoPreparada();

    /// Descomprime `pacote_gzip` no temporário, confere que é um ELF, fsync, 0755 e rename por
    /// cima do executável (e fsync da pasta). Uma vez só: depois dela o temporário não existe.
    nucleo::Resultado<void, FalhaInstalacao> instalar(std::string_view pacote_gzip);

    const std::filesystem::path& temporario() const { return temporario_; }

private:
    InstalacaoPreparada(std::filesystem::path executavel, std::filesystem::path temporario, int fd);
    void descartar();

    std::filesystem::path executavel_;
    std::filesystem::path temporario_;
    int fd_ = -1;
};

}  // namespace brivo::plataforma
