#pragma once
// A troca do executável pela versão nova, no lugar: um arquivo temporário na mesma pasta
// (reservado antes do download, o que também prova que a pasta aceita escrita), o pacote gzip
// descomprimido nele, fsync, modo 0755 e rename atômico por cima do executável. Quem lê o
// executável durante a troca vê o arquivo velho ou o novo, nunca uma mistura; em qualquer
// falha o executável fica como estava e o temporário some. Nada do pacote é executado.

#include "nucleo/resultado.hpp"

#include <chrono>
#include <cstddef>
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
    std::string detalhe;  // para o log: o que falhou (e a operação com o texto do sistema)
    int erro_sistema = 0;  // o errno, quando a falha veio do sistema
};

/// A frase do errno de uma gravação, em português ("o disco está cheio"), para a tela.
std::string descrever_erro_de_gravacao(int erro_sistema);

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

/// Sem escrita há tanto tempo, um temporário de instalação não tem mais dono. O temporário
/// de uma instalação viva fica sem escrita no máximo durante o download (o prazo do pacote, 15
/// min) e a conferência da assinatura; depois a descompressão escreve nele sem parar. A folga
/// de um dia cobre o computador suspenso no meio do download (o prazo conta o relógio
/// monotônico, que para na suspensão) e outra instância do aplicativo que rode ao mesmo tempo
/// (sem D-Bus de sessão, ou noutra sessão): esperar um dia a mais só custa disco.
inline constexpr std::chrono::hours idade_temporario_abandonado{24};

/// Apaga da pasta de `executavel` os temporários que uma instalação interrompida (o processo
/// morto no meio, a energia que caiu) deixou: só arquivos comuns deste usuário com o nome
/// exato que `preparar` cria e sem escrita há `idade_temporario_abandonado`. Links simbólicos
/// não são seguidos nem apagados, pastas e outros nomes ficam. Os nomes lidos da pasta só são
/// usados relativos a ela (fstatat/unlinkat no descritor da pasta). Uma linha no log por
/// arquivo apagado; uma pasta que não se lê não é erro. Devolve quantos apagou. Bloqueia
/// (disco): roda no pool de bloqueio.
std::size_t remover_temporarios_abandonados(const std::filesystem::path& executavel);

}  // namespace brivo::plataforma
